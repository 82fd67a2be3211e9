// Row flips and channel swaps of captured BGR images.
#include "bgr_image.h"

#include <algorithm>

namespace camcap {

// Resizes out to exactly width * 3 * height bytes before delegating, so the span overload's size
// check always passes.
void BottomUpToTopDownBgr(std::span<const std::uint8_t> bgr, int width, int height, std::vector<std::uint8_t>& out)
{
    out.resize(static_cast<std::size_t>(width) * kBytesPerPixel * static_cast<std::size_t>(height));
    BottomUpToTopDownBgr(bgr, width, height, std::span<std::uint8_t>(out));
}

void BottomUpToTopDownBgr(std::span<const std::uint8_t> bgr, int width, int height, std::span<std::uint8_t> out)
{
    const std::size_t row = static_cast<std::size_t>(width) * kBytesPerPixel;
    // An output smaller than the picture is left untouched.
    if (out.size() < row * static_cast<std::size_t>(height)) return;
    for (int y = 0; y < height; ++y) {
        // Output row y is input row height-1-y: with height 4, output row 0 takes input row 3 and
        // output row 3 takes input row 0.
        const auto source = bgr.subspan(static_cast<std::size_t>(height - 1 - y) * row, row);
        std::copy(source.begin(), source.end(), out.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
}

// Flips the rows and swaps the channels in one pass.
void BottomUpBgrToTopDownRgb(std::span<const std::uint8_t> bgr, int width, int height, std::vector<std::uint8_t>& out)
{
    const std::size_t row = static_cast<std::size_t>(width) * kBytesPerPixel;
    // resize on a vector reused across frames keeps its capacity, so it only reallocates when the
    // picture grows.
    out.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = bgr.data() + static_cast<std::size_t>(height - 1 - y) * row;
        std::uint8_t* target = out.data() + static_cast<std::size_t>(y) * row;
        for (int x = 0; x < width; ++x, source += kBytesPerPixel, target += kBytesPerPixel) {
            // Bytes 0 and 2 trade places and the middle byte stays: the pixel (10,20,30) becomes
            // (30,20,10).
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
        }
    }
}

}  // namespace camcap
