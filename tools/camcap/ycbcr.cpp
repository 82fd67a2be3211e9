// BT.601 limited-range conversion in 16-bit fixed point.
#include "ycbcr.h"

#include "bgr_image.h"

namespace camcap {
namespace {

// Coefficients of Y' = 16 + (65.481 R + 128.553 G + 24.966 B) / 255 and of Cb, Cr = 128 + ...,
// scaled by 65536 / 255; each chroma row sums to 0, the luma row to 219 * 65536 / 255.
constexpr int kShift = 16;
// Half a unit after the shift, added before shifting so that results round to nearest.
constexpr int kHalf = 1 << (kShift - 1);
constexpr int kYr = 16829, kYg = 33039, kYb = 6416;
constexpr int kCbR = -9714, kCbG = -19070, kCbB = 28784;
constexpr int kCrR = 28784, kCrG = -24103, kCrB = -4681;
static_assert(kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0, "grey has no colour");
// 56284 is 219 * 65536 / 255 rounded, so R=G=B=255 gives (255*56284 + 32768) >> 16 = 219, plus 16
// = 235; black gives 16.
static_assert(kYr + kYg + kYb == 56284, "white maps to 235");

// Round half up; >> of a negative value floors, so negative sums round the same way.
constexpr std::uint8_t Scale(int sum, int offset)
{
    // The shift and the offset are done in int, and only the final value is narrowed to a byte.
    return static_cast<std::uint8_t>(((sum + kHalf) >> kShift) + offset);
}

}  // namespace

YCbCr ToYCbCr601(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Pure red, for example: the Cr sum is 28784*255 = 7339920, and (7339920 + 32768) >> 16 = 112,
    // so Cr = 240.
    return {Scale(kYr * r + kYg * g + kYb * b, 16), Scale(kCbR * r + kCbG * g + kCbB * b, 128),
            Scale(kCrR * r + kCrG * g + kCrB * b, 128)};
}

void BottomUpBgrToPlanes444(std::span<const std::uint8_t> bgr, int width, int height, std::vector<std::uint8_t>& planes)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The Y, Cb and Cr planes lie end to end, each one byte per pixel; resize keeps the caller's
    // buffer across frames of the same size.
    planes.resize(pixels * 3);
    std::uint8_t* y = planes.data();
    std::uint8_t* cb = y + pixels;
    std::uint8_t* cr = cb + pixels;
    const std::size_t row = static_cast<std::size_t>(width) * kBytesPerPixel;
    for (int line = 0; line < height; ++line) {
        const std::uint8_t* source = bgr.data() + static_cast<std::size_t>(height - 1 - line) * row;
        for (int x = 0; x < width; ++x, source += kBytesPerPixel) {
            // Bytes are in BGR order, so red is byte 2 and blue byte 0.
            const YCbCr value = ToYCbCr601(source[2], source[1], source[0]);
            *y++ = value.y;
            *cb++ = value.cb;
            *cr++ = value.cr;
        }
    }
}

std::size_t I420Bytes(int width, int height)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The Y plane is one byte per pixel and each chroma plane a quarter of that, so 640x480 gives
    // 307200 + 153600 = 460800.
    return pixels + pixels / 2;
}

std::size_t Yuy2Bytes(int width, int height)
{
    // Two bytes per pixel, because each pixel pair shares one Cb and one Cr.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
}

void BottomUpBgrToI420(std::span<const std::uint8_t> bgr, int width, int height, std::span<std::uint8_t> out)
{
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t pixels = w * static_cast<std::size_t>(height);
    const std::size_t row = w * kBytesPerPixel;
    // If the source or target is too small, out is left untouched and the caller gets no signal.
    if (bgr.size() < row * static_cast<std::size_t>(height) || out.size() < I420Bytes(width, height)) return;
    std::uint8_t* cb = out.data() + pixels;
    // The Cb plane holds a quarter of the pixel count, so Cr starts pixels/4 bytes after it.
    std::uint8_t* cr = cb + pixels / 4;
    // Rows go in pairs, so an odd last row is not written; the inner loop skips an odd last column
    // the same way.
    for (int line = 0; line + 1 < height; line += 2) {
        const std::uint8_t* top = bgr.data() + static_cast<std::size_t>(height - 1 - line) * row;
        // Output line+1 is source row height-2-line, which lies one row earlier in memory than
        // top.
        const std::uint8_t* bottom = top - row;
        std::uint8_t* yTop = out.data() + static_cast<std::size_t>(line) * w;
        std::uint8_t* yBottom = yTop + w;
        for (std::size_t x = 0; x + 1 < w; x += 2) {
            const std::uint8_t* a = top + x * kBytesPerPixel;
            const std::uint8_t* b = bottom + x * kBytesPerPixel;
            yTop[x] = Scale(kYr * a[2] + kYg * a[1] + kYb * a[0], 16);
            yTop[x + 1] = Scale(kYr * a[5] + kYg * a[4] + kYb * a[3], 16);
            yBottom[x] = Scale(kYr * b[2] + kYg * b[1] + kYb * b[0], 16);
            yBottom[x + 1] = Scale(kYr * b[5] + kYg * b[4] + kYb * b[3], 16);
            // Sums of four pixels: the coefficients' scale absorbs the mean's division by 4.
            const int blue = a[0] + a[3] + b[0] + b[3];
            const int green = a[1] + a[4] + b[1] + b[4];
            const int red = a[2] + a[5] + b[2] + b[5];
            *cb++ = Scale((kCbR * red + kCbG * green + kCbB * blue) >> 2, 128);
            *cr++ = Scale((kCrR * red + kCrG * green + kCrB * blue) >> 2, 128);
        }
    }
}

void BottomUpBgrToYuy2(std::span<const std::uint8_t> bgr, int width, int height, std::span<std::uint8_t> out)
{
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t row = w * kBytesPerPixel;
    if (bgr.size() < row * static_cast<std::size_t>(height) || out.size() < Yuy2Bytes(width, height)) return;
    std::uint8_t* target = out.data();
    for (int line = 0; line < height; ++line) {
        const std::uint8_t* source = bgr.data() + static_cast<std::size_t>(height - 1 - line) * row;
        // Each step reads two BGR pixels (six bytes) and writes four bytes, Y0 Cb Y1 Cr; an odd
        // last pixel of a row is not written.
        for (std::size_t x = 0; x + 1 < w; x += 2, source += 2 * kBytesPerPixel, target += 4) {
            target[0] = Scale(kYr * source[2] + kYg * source[1] + kYb * source[0], 16);
            target[2] = Scale(kYr * source[5] + kYg * source[4] + kYb * source[3], 16);
            const int blue = source[0] + source[3];
            const int green = source[1] + source[4];
            const int red = source[2] + source[5];
            // The >> 1 turns the pair's sum into its mean before rounding, the same way the I420
            // path divides its four-pixel sums by 4.
            target[1] = Scale((kCbR * red + kCbG * green + kCbB * blue) >> 1, 128);
            target[3] = Scale((kCrR * red + kCrG * green + kCrB * blue) >> 1, 128);
        }
    }
}

}  // namespace camcap
