// JPEG encoding through libturbojpeg, straight from the driver's bottom-up BGR rows.
#include "jpeg_encoder.h"

#include <turbojpeg.h>

namespace camweb {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder()
{
    if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

bool JpegEncoder::Encode(std::span<const std::uint8_t> bgrBottomUp, int width, int height, int quality,
                         std::vector<std::uint8_t>& jpeg)
{
    if (handle_ == nullptr || width <= 0 || height <= 0 ||
        bgrBottomUp.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        return false;
    jpeg.resize(tjBufSize(width, height, TJSAMP_420));
    unsigned char* out = jpeg.data();
    unsigned long size = jpeg.size();
    // TJFLAG_NOREALLOC: the buffer is sized for the worst case, so the library never frees ours.
    if (tjCompress2(static_cast<tjhandle>(handle_), bgrBottomUp.data(), width, 0, height, TJPF_BGR, &out, &size,
                    TJSAMP_420, quality, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) != 0)
        return false;
    jpeg.resize(size);
    return true;
}

}  // namespace camweb
