// Enlargers of stored pictures (3 bytes a pixel, every row alike, so bottom-up stays bottom-up).
#pragma once

#include <cstddef>
#include <cstdint>

namespace imagelib {

inline constexpr std::size_t kQvgaBytes = 320 * 240 * 3;
inline constexpr std::size_t kVgaBytes = 640 * 480 * 3;
inline constexpr std::size_t kSvgaBytes = 800 * 600 * 3;
inline constexpr std::size_t kSxgaBytes = 1280 * 960 * 3;

// 320 x 240 at the start of `buffer` (room for kVgaBytes) to 640 x 480 in place, edge-directed.
// The last row and column, which no source pair encloses, repeat the row and column before them.
void EnlargeQvgaToVga(std::uint8_t* buffer);

// 640 x 480 at the start of `buffer` (room for kSxgaBytes) to 1280 x 960 in place, bilinear; the
// last row and column pair repeat their source pixel.
void EnlargeVgaToSxga(std::uint8_t* buffer);

// Linear enlargement with fixed phase tables: source width 640 to 800, 1024 or 1280, source height
// 480 to 600, 768 or 960. `target` (targetWidth x targetHeight x 3 bytes) must not overlap `source`.
// Where the last output of a row or column would weigh a sample beyond the picture, the picture's
// last sample stands in for it. False (nothing written) for any other size.
bool LinearEnlarge(const std::uint8_t* source, unsigned sourceWidth, unsigned sourceHeight, std::uint8_t* target,
                   unsigned targetWidth, unsigned targetHeight);

}  // namespace imagelib
