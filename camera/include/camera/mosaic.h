// An 8-bit colour-filter mosaic: blue at (even x, even y), red at (odd x, odd y), green elsewhere.
#pragma once

#include <cstdint>
#include <vector>

namespace camera {

enum class BayerColour { Blue, Green, Red };

inline BayerColour bayerColour(int x, int y)
{
    const bool oddX = (x & 1) != 0;
    const bool oddY = (y & 1) != 0;
    if (!oddX && !oddY) return BayerColour::Blue;
    if (oddX && oddY) return BayerColour::Red;
    return BayerColour::Green;
}

struct Mosaic {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples;  // row after row, top row first

    Mosaic() = default;
    Mosaic(int w, int h) : width(w), height(h), samples(static_cast<std::size_t>(w) * h) {}
    std::uint8_t at(int x, int y) const { return samples[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t& at(int x, int y) { return samples[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Mosaic&) const = default;
};

// The sensor always reads out this size; smaller formats are subsampled from it.
inline constexpr int kReadoutWidth = 640;
inline constexpr int kReadoutHeight = 480;

// Keeps every 2^level-th 2 x 2 cell, so the result has the same colour-filter layout.
Mosaic subsample(const Mosaic& full, int level);

}  // namespace camera
