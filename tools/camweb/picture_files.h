// Files the page downloads made from the camera's images (24-bit BGR, bottom row first).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace camweb {

// A PNG file's bytes; false when encoding failed.
bool PngBytes(std::span<const std::uint8_t> bgrBottomUp, int width, int height, std::string& png);
// A JPEG at most `maxWidth` wide (shrunk by a whole factor, each pixel the mean of its block).
bool ThumbnailJpeg(std::span<const std::uint8_t> bgrBottomUp, int width, int height, int maxWidth, std::string& jpeg);

}  // namespace camweb
