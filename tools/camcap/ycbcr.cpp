// BT.601 limited-range conversion in 16-bit fixed point.
#include "ycbcr.h"

#include "bgr_image.h"

namespace camcap {
namespace {

// Coefficients of Y' = 16 + (65.481 R + 128.553 G + 24.966 B) / 255 and of Cb, Cr = 128 + ...,
// scaled by 65536 / 255; each chroma row sums to 0, the luma row to 219 * 65536 / 255.
constexpr int kShift = 16;
constexpr int kHalf = 1 << (kShift - 1);
constexpr int kYr = 16829, kYg = 33039, kYb = 6416;
constexpr int kCbR = -9714, kCbG = -19070, kCbB = 28784;
constexpr int kCrR = 28784, kCrG = -24103, kCrB = -4681;
static_assert(kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0, "grey has no colour");
static_assert(kYr + kYg + kYb == 56284, "white maps to 235");

// Round half up; >> of a negative value floors, so negative sums round the same way.
constexpr std::uint8_t Scale(int sum, int offset)
{
    return static_cast<std::uint8_t>(((sum + kHalf) >> kShift) + offset);
}

}  // namespace

YCbCr ToYCbCr601(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return {Scale(kYr * r + kYg * g + kYb * b, 16), Scale(kCbR * r + kCbG * g + kCbB * b, 128),
            Scale(kCrR * r + kCrG * g + kCrB * b, 128)};
}

void BottomUpBgrToPlanes444(std::span<const std::uint8_t> bgr, int width, int height, std::vector<std::uint8_t>& planes)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    planes.resize(pixels * 3);
    std::uint8_t* y = planes.data();
    std::uint8_t* cb = y + pixels;
    std::uint8_t* cr = cb + pixels;
    const std::size_t row = static_cast<std::size_t>(width) * kBytesPerPixel;
    for (int line = 0; line < height; ++line) {
        const std::uint8_t* source = bgr.data() + static_cast<std::size_t>(height - 1 - line) * row;
        for (int x = 0; x < width; ++x, source += kBytesPerPixel) {
            const YCbCr value = ToYCbCr601(source[2], source[1], source[0]);
            *y++ = value.y;
            *cb++ = value.cb;
            *cr++ = value.cr;
        }
    }
}

}  // namespace camcap
