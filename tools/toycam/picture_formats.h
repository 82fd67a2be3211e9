// Picture files toycam writes from the library's images (24-bit blue-green-red, bottom row first).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace toycam {

enum class PictureFormat { Png, Bmp };

// False when the file cannot take it.
bool WritePicture(std::FILE* file, PictureFormat format, int width, int height,
                  std::span<const std::uint8_t> bgrBottomUp);
// A 24-bit BMP: the library's rows as they are, each padded to a multiple of 4 bytes.
bool WriteBmp(std::FILE* file, int width, int height, std::span<const std::uint8_t> bgrBottomUp);

}  // namespace toycam
