// Writer of uncompressed (mode 0) frames: the image's rows back to back, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imagelib/image_view.h"

namespace imagelib {

// Returns width x height, or 0 when the resolution is not supported or `out` is too small.
std::size_t WriteMode0(const ImageView& image, std::span<std::uint8_t> out);

}  // namespace imagelib
