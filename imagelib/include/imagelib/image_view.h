// Read-only view of an 8-bit single-channel image (the camera's raw sensor mosaic).
#pragma once

#include <cstddef>
#include <cstdint>

namespace imagelib {

struct ImageView {
    const std::uint8_t* pixels = nullptr;  // pixel (x, y) at pixels[y * stride + x]
    std::size_t stride = 0;
    unsigned width = 0;
    unsigned height = 0;
};

}  // namespace imagelib
