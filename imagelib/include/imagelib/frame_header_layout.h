// Byte layout of the 8-byte frame header that trails every frame handed to the image pipeline.
#pragma once

#include <cstddef>

namespace imagelib::frame_header {

inline constexpr std::size_t kSize = 8;
inline constexpr std::size_t kFlagOffset = 1;
inline constexpr std::size_t kAewYOffset = 2;  // AEW_Y / 128, 16-bit little-endian
inline constexpr std::size_t kAeYOffset = 4;   // AE_Y / 512, 16-bit little-endian

inline constexpr unsigned kFrameFullBit = 3;
inline constexpr unsigned kAgFlagBit = 4;
inline constexpr unsigned kAeFlagBit = 5;

inline constexpr unsigned kAewYShift = 7;
inline constexpr unsigned kAeYShift = 9;

static_assert(kAeYOffset + 2 <= kSize && kAewYOffset + 2 <= kAeYOffset);

}  // namespace imagelib::frame_header
