// Test helper: a raw mosaic buffer with its border, addressed by image coordinates.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "imagelib/color_process_mmx.h"

namespace imagelib::testing {

// Colour-filter site of image pixel (x, y).
enum class Site { kBlue, kGreen, kRed };
inline Site SiteAt(int x, int y)
{
    if ((x & 1) == 0 && (y & 1) == 0) return Site::kBlue;
    if ((x & 1) == 1 && (y & 1) == 1) return Site::kRed;
    return Site::kGreen;
}

struct RawImage {
    RawImage(int w, int h) : width(w), height(h), bytes(RawImageBytes(w, h), 0) {}
    std::uint8_t& at(int x, int y)
    {
        return bytes[static_cast<std::size_t>(y + kRawBorder) * (width + 2 * kRawBorder) + x + kRawBorder];
    }
    template <typename F>
    void Fill(F value)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) at(x, y) = static_cast<std::uint8_t>(value(x, y));
    }
    void FillRandom(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    }
    unsigned char* data() { return bytes.data(); }

    int width;
    int height;
    std::vector<std::uint8_t> bytes;
};

// Output image with its accessors (rows bottom-up).
struct BgrImage {
    BgrImage(int w, int h) : width(w), height(h), bytes(OutputImageBytes(w, h), 0) {}
    // Pixel of image row y (top-down), channel 0 blue, 1 green, 2 red.
    std::uint8_t at(int x, int y, int channel) const
    {
        return bytes[(static_cast<std::size_t>(height - 1 - y) * width + x) * 3 + channel];
    }
    unsigned char* data() { return bytes.data(); }

    int width;
    int height;
    std::vector<std::uint8_t> bytes;
};

}  // namespace imagelib::testing
