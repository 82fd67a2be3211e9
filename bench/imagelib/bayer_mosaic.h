// The camera's colour-filter mosaic made from a colour photograph, and comparisons with the truth.
#pragma once

#include <cstdint>
#include <vector>

#include "photo.h"

namespace camdev::bench {

// One sample per pixel: blue at (even x, even y), red at (odd x, odd y), green elsewhere.
std::vector<std::uint8_t> MakeMosaic(const RgbImage& truth);
// Copies a plain w x h mosaic into the image area of a raw buffer with its three-sample border.
void CopyToRaw(const std::vector<std::uint8_t>& mosaic, int w, int h, std::uint8_t* raw);
// Colour images from the two output layouts: bottom-up BGR (colour paths), top-down BGR.
RgbImage FromBottomUpBgr(const std::uint8_t* bgr, int w, int h);
RgbImage FromTopDownBgr(const std::uint8_t* bgr, int w, int h);
// Colour PSNR in dB over all three channels, leaving out `border` pixels on every side.
double Cpsnr(const RgbImage& truth, const RgbImage& test, int border);

}  // namespace camdev::bench
