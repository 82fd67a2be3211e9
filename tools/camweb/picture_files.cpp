// PNG downloads and gallery thumbnails.
#include "picture_files.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bgr_image.h"
#include "jpeg_encoder.h"
#include "png_file.h"

namespace camweb {
namespace {

constexpr int kThumbnailQuality = 80;

// The image must be exactly 3 bytes per pixel with no row padding; a zero or negative size is
// refused.
bool Sized(std::span<const std::uint8_t> image, int width, int height)
{
    return width > 0 && height > 0 &&
           image.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

}  // namespace

bool PngBytes(std::span<const std::uint8_t> bgrBottomUp, int width, int height, std::string& png)
{
    if (!Sized(bgrBottomUp, width, height)) return false;
    std::vector<std::uint8_t> rgb;
    camcap::BottomUpBgrToTopDownRgb(bgrBottomUp, width, height, rgb);
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&buffer, &size);
    if (memory == nullptr) return false;
    const bool written = tools::writePng(memory, width, height, rgb);
    // The stream is closed before `buffer` and `size` are read, because open_memstream updates
    // them only on flush or close; `buffer` is freed on failure too.
    std::fclose(memory);
    if (written) png.assign(buffer, size);
    std::free(buffer);
    return written;
}

bool ThumbnailJpeg(std::span<const std::uint8_t> bgrBottomUp, int width, int height, int maxWidth, std::string& jpeg)
{
    if (!Sized(bgrBottomUp, width, height) || maxWidth <= 0) return false;
    // The factor is width divided by `maxWidth`, rounded up. A width of 640 with `maxWidth` 160
    // gives 4 (160x120). A width of 650 gives 5 (130x96 from 480 rows). Leftover columns and rows
    // past the last whole block are dropped.
    const int factor = (width + maxWidth - 1) / maxWidth;
    const int small = width / factor, smallHeight = height / factor;
    // A picture lower than the factor shrinks to no rows. For example, 640x2 with `maxWidth` 100
    // gives a factor of 7 and a height of 0, and is refused.
    if (small <= 0 || smallHeight <= 0) return false;
    std::vector<std::uint8_t> shrunk(static_cast<std::size_t>(small) * smallHeight * 3);
    for (int y = 0; y < smallHeight; ++y) {
        for (int x = 0; x < small; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum +=
                            bgrBottomUp[(static_cast<std::size_t>(y * factor + dy) * width + x * factor + dx) * 3 + c];
                shrunk[(static_cast<std::size_t>(y) * small + x) * 3 + c] =
                    static_cast<std::uint8_t>(sum / (factor * factor));
            }
        }
    }
    JpegEncoder encoder;
    std::vector<std::uint8_t> bytes;
    // When encoding fails, `jpeg` is left as it was.
    if (!encoder.Encode(shrunk, small, smallHeight, kThumbnailQuality, bytes)) return false;
    jpeg.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace camweb
