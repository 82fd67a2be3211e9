// Decoding downloaded picture or clip-frame data.
#include "still_decode.h"

#include <cstring>

#include "library_state.h"
#include "still_pipeline.h"

namespace zvqm {
namespace {

constexpr BYTE kHeaderTail[2] = {0x03, 0xEF};

// The pipeline decodes at the size the caller was told (ToyCam_DSC_GetPicInfo sets it from the
// picture type), so that it never writes more than the caller's buffer holds.
int FormatOfImageWidth(LONG width)
{
    switch (width) {
    case 640: return 0;
    case 320: return 1;
    case 160: return 2;
    default: return -1;
    }
}

}  // namespace

bool DecodeStoredData(DWORD n, BYTE* image)
{
    PictureResources& pictures = g_lib.pictures;
    StillPipeline& pipeline = *pictures.pipeline;
    const std::size_t imageBytes = static_cast<std::size_t>(g_lib.imageWidth) * g_lib.imageHeight * 3;
    if (n < kTrailerBytes) {
        std::memset(image, 0, imageBytes);
        return true;
    }
    // Decoder input: header, data without marker and header, header, 0x03 0xEF.
    const BYTE* data = pictures.work + kCompressedOffset;
    const BYTE* header = data + n - 6;
    BYTE* input = pictures.work;
    std::memcpy(input, header, 6);
    std::memcpy(input + 6, data, n - kTrailerBytes);
    std::memcpy(input + n - 6, header, 6);
    std::memcpy(input + n, kHeaderTail, sizeof kHeaderTail);

    if (const int format = FormatOfImageWidth(g_lib.imageWidth); format >= 0) pipeline.SetVideoFormat(format);
    const bool compressed = (header[1] & 0x01) != 0;
    pictures.qualityFlag = compressed ? 0 : 1;
    if (!pipeline.SetCompressMode(compressed ? 9 : 0)) return false;
    pipeline.SetBrightness(g_lib.stillColour[0] - 120);
    pipeline.SetContrast(g_lib.stillColour[1] / 1000.0);
    pipeline.SetEdgeScale(g_lib.stillColour[4] / 1000.0);
    pipeline.SetGamma(g_lib.stillColour[5] / 1000.0);
    pipeline.Run(n + 2, input, pictures.whiteBalanceScratch, pictures.work, image);
    return true;
}

}  // namespace zvqm
