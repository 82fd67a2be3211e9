// Writer of uncompressed (mode 0) frames.
#include "imagelib/mode0_writer.h"

#include <cstring>

#include "imagelib/raw_image_layout.h"

namespace imagelib {

// Copies each row of the image into out one byte per pixel, with rows packed width apart and the
// stride padding dropped; returns the bytes written, or 0 when the resolution is unsupported or
// out is too small.
std::size_t WriteMode0(const ImageView& image, std::span<std::uint8_t> out)
{
    const std::size_t bytes = std::size_t{image.width} * image.height;
    // On a 0 return out is left unwritten.
    if (!IsSupportedResolution(image.width, image.height) || out.size() < bytes) return 0;
    for (unsigned y = 0; y < image.height; ++y)
        std::memcpy(out.data() + std::size_t{y} * image.width, image.pixels + y * image.stride, image.width);
    return bytes;
}

}  // namespace imagelib
