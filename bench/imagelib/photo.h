// Ground-truth colour photographs for the colour benchmarks: JPEG loading, cropping, PNG saving.
#pragma once

#include <cstdint>
#include <string>

#include "photo_frame.h"

namespace imagelib::bench {

// A PNG as it is, or a JPEG scaled down by `jpegScale` (1, 2, 4 or 8) inside the decoder's DCT,
// which averages away most of its block artefacts. An empty image when the file cannot be read.
RgbImage LoadPhoto(const std::string& path, unsigned jpegScale);
bool SavePng(const std::string& path, const RgbImage& image);
// The centred w x h part (w and h at most the image's size).
RgbImage CropCentre(const RgbImage& image, unsigned w, unsigned h);

inline std::uint8_t* PixelAt(RgbImage& image, unsigned x, unsigned y)
{
    return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
}
inline const std::uint8_t* PixelAt(const RgbImage& image, unsigned x, unsigned y)
{
    return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
}

}  // namespace imagelib::bench
