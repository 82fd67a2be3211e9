// Geometry of the bordered raw sensor image the decompressor writes and the pipeline reads.
#pragma once

#include <cstddef>

namespace imagelib {

inline constexpr unsigned kRawBorder = 3;
inline constexpr unsigned kMinCompressedWidth = 12;
inline constexpr unsigned kMinPixels = 64;
// The row stride W + 6 must fit the decoder's 16-bit stride.
inline constexpr unsigned kMaxWidth = 0xFFFF - 2 * kRawBorder - 1;

// Frames the decoder and encoder accept: W even, 12 <= W <= kMaxWidth, at least 64 pixels.
constexpr bool IsSupportedResolution(unsigned width, unsigned height)
{
    return width % 2 == 0 && width >= kMinCompressedWidth && width <= kMaxWidth &&
           static_cast<unsigned long long>(width) * height >= kMinPixels;
}

constexpr std::size_t RawStride(unsigned width)
{
    return width + 2 * kRawBorder;
}

constexpr std::size_t RawImageBytes(unsigned width, unsigned height)
{
    return RawStride(width) * (height + 2 * kRawBorder);
}

// Byte offset of image pixel (x, y) in the raw image buffer.
constexpr std::size_t RawPixelOffset(unsigned width, unsigned x, unsigned y)
{
    return (y + kRawBorder) * RawStride(width) + x + kRawBorder;
}

static_assert(kMaxWidth % 2 == 0 && RawStride(kMaxWidth) <= 0xFFFF);

}  // namespace imagelib
