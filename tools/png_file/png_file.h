// Writes 8-bit RGB images as PNG files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tools {

// `rgb` holds width x height pixels of 3 bytes, top row first. False when the file cannot be written.
bool writePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);
// The same into an open file (not closed here; flushed).
bool writePng(std::FILE* file, int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace tools
