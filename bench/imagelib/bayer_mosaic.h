// Moving the camera's colour-filter mosaic and the colour results between layouts; colour PSNR.
#pragma once

#include <cstdint>
#include <vector>

#include "photo_frame.h"

namespace imagelib::bench {

// Copies a plain w x h mosaic into the image area of a raw buffer with its three-sample border.
void CopyToRaw(const std::vector<std::uint8_t>& mosaic, unsigned w, unsigned h, std::uint8_t* raw);
// Colour images from the two output layouts: bottom-up BGR (colour paths), top-down BGR (OpenCV).
RgbImage FromBottomUpBgr(const std::uint8_t* bgr, unsigned w, unsigned h);
RgbImage FromTopDownBgr(const std::uint8_t* bgr, unsigned w, unsigned h);
// Colour PSNR in dB over all three channels, leaving out `border` pixels on every side.
double Cpsnr(const RgbImage& truth, const RgbImage& test, unsigned border);

}  // namespace imagelib::bench
