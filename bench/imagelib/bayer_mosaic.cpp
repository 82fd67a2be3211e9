// Layout conversions of mosaics and colour images, and colour PSNR.
#include "bayer_mosaic.h"

#include <cmath>
#include <cstring>

#include "imagelib/raw_image_layout.h"
#include "photo.h"

namespace imagelib::bench {

// Copies row by row because raw rows do not start w bytes apart: RawPixelOffset gives the start of
// image row y inside the bordered layout. The mosaic is tightly packed, w bytes per row, and `raw`
// must be at least that layout's size.
void CopyToRaw(const std::vector<std::uint8_t>& mosaic, unsigned w, unsigned h, std::uint8_t* raw)
{
    for (unsigned y = 0; y < h; ++y)
        std::memcpy(raw + RawPixelOffset(w, 0, y), mosaic.data() + static_cast<std::size_t>(y) * w, w);
}

namespace {

// Source rows are w * 3 bytes with no padding. bottomUp reads source row h - 1 - y for output row
// y, so with h = 480, output row 0 comes from row 479.
RgbImage FromBgrRows(const std::uint8_t* bgr, unsigned w, unsigned h, bool bottomUp)
{
    RgbImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (unsigned y = 0; y < h; ++y) {
        const std::uint8_t* src = bgr + static_cast<std::size_t>(bottomUp ? h - 1 - y : y) * w * 3;
        for (unsigned x = 0; x < w; ++x) {
            std::uint8_t* dst = PixelAt(out, x, y);
            // Swaps the B and R bytes: the source is BGR and the output is RGB.
            dst[0] = src[3 * x + 2];
            dst[1] = src[3 * x + 1];
            dst[2] = src[3 * x];
        }
    }
    return out;
}

}  // namespace

RgbImage FromBottomUpBgr(const std::uint8_t* bgr, unsigned w, unsigned h)
{
    return FromBgrRows(bgr, w, h, true);
}
RgbImage FromTopDownBgr(const std::uint8_t* bgr, unsigned w, unsigned h)
{
    return FromBgrRows(bgr, w, h, false);
}

// Both images are indexed with truth's size, so test must be at least as large. A border of 4 on a
// 640-wide image compares columns 4 to 635.
double Cpsnr(const RgbImage& truth, const RgbImage& test, unsigned border)
{
    double sum = 0;
    std::size_t count = 0;
    for (unsigned y = border; y + border < truth.height; ++y)
        for (unsigned x = border; x + border < truth.width; ++x)
            for (unsigned c = 0; c < 3; ++c) {
                const double d = double(PixelAt(truth, x, y)[c]) - PixelAt(test, x, y)[c];
                sum += d * d;
                ++count;
            }
    const double mse = sum / static_cast<double>(count);
    // Identical interiors give 99 dB instead of an infinite value. Otherwise, an MSE of 6.5 gives
    // 10 * log10(65025 / 6.5), about 40 dB.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace imagelib::bench
