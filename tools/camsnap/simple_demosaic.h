// A plain demosaic for looking at the camera's mosaics: 3 x 3 neighbourhood averages, display gamma.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/mosaic.h"

namespace camsnap {

// Returns width x height pixels of 3 bytes (red, green, blue), rows top to bottom. The sensor
// samples are linear light; the result is sRGB-encoded for display.
std::vector<std::uint8_t> demosaic(const camera::Mosaic& mosaic);

}  // namespace camsnap
