// BT.601 limited-range Y'CbCr of 8-bit RGB, the colour space of 'C444' YUV4MPEG2 files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace camcap {

struct YCbCr {
    std::uint8_t y, cb, cr;
};

// Y in 16..235, Cb and Cr in 16..240, rounded to nearest.
YCbCr ToYCbCr601(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// BGR, bottom row first → three full-size planes (Y, then Cb, then Cr), top row first.
void BottomUpBgrToPlanes444(std::span<const std::uint8_t> bgr, int width, int height,
                            std::vector<std::uint8_t>& planes);

}  // namespace camcap
