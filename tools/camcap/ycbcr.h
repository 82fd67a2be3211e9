// BT.601 limited-range Y'CbCr of 8-bit RGB: the colour space of 'C444' YUV4MPEG2 files and of the
// I420 and YUY2 pictures the PipeWire bridge publishes.
#pragma once

#include <cstddef>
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

// Bytes of a packed 4:2:0 picture (Y plane, then Cb, then Cr; chroma planes of half width and
// height) and of a packed 4:2:2 picture (Y0 Cb Y1 Cr for each pair of pixels). Even sizes only.
std::size_t I420Bytes(int width, int height);
std::size_t Yuy2Bytes(int width, int height);
// BGR, bottom row first → I420, top row first, into `out` (at least I420Bytes); the chroma of
// each 2x2 block is that of the block's mean colour.
void BottomUpBgrToI420(std::span<const std::uint8_t> bgr, int width, int height, std::span<std::uint8_t> out);
// BGR, bottom row first → YUY2, top row first, into `out` (at least Yuy2Bytes); the chroma of
// each pixel pair is that of the pair's mean colour.
void BottomUpBgrToYuy2(std::span<const std::uint8_t> bgr, int width, int height, std::span<std::uint8_t> out);

}  // namespace camcap
