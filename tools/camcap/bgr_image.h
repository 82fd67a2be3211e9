// Row order and channel order of captured images: the driver delivers 24-bit BGR with the
// bottom row first; files and players want the top row first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace camcap {

inline constexpr int kBytesPerPixel = 3;

// BGR, bottom row first → BGR, top row first (what `-pixel_format bgr24` players expect).
void BottomUpToTopDownBgr(std::span<const std::uint8_t> bgr, int width, int height, std::vector<std::uint8_t>& out);
// The same into a buffer of at least width * height * 3 bytes (nothing is written to a smaller one).
void BottomUpToTopDownBgr(std::span<const std::uint8_t> bgr, int width, int height, std::span<std::uint8_t> out);
// BGR, bottom row first → RGB, top row first (PNG).
void BottomUpBgrToTopDownRgb(std::span<const std::uint8_t> bgr, int width, int height, std::vector<std::uint8_t>& out);

}  // namespace camcap
