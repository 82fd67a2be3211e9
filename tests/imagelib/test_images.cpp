// Test pictures for the codec: uniform noise and a natural-looking colour-filter mosaic.
#include "test_images.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace imagelib::testing {

std::vector<std::uint8_t> MakeNoiseImage(unsigned width, unsigned height, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, 255);
    // The size is computed in std::size_t rather than unsigned, so large dimensions do not wrap
    // before allocation.
    std::vector<std::uint8_t> image(std::size_t{width} * height);
    for (std::uint8_t& p : image) p = static_cast<std::uint8_t>(value(rng));
    return image;
}

std::vector<std::uint8_t> MakeNaturalMosaic(unsigned width, unsigned height, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 2.0);
    struct Disc {
        double x, y, r;
        double colour[3];
    };
    // Each of the six discs lies anywhere in the frame, with a radius of 5% to 25% of the width;
    // all colours are drawn before any pixel.
    std::vector<Disc> discs(6);
    for (Disc& d : discs)
        d = {unit(rng) * width,
             unit(rng) * height,
             (0.05 + 0.2 * unit(rng)) * width,
             {unit(rng) * 255, unit(rng) * 255, unit(rng) * 255}};

    std::vector<std::uint8_t> image(std::size_t{width} * height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // Colour filter: 0 blue, 1 green, 2 red.
            const int filter = (x % 2 == 0 && y % 2 == 0) ? 0 : (x % 2 == 1 && y % 2 == 1) ? 2 : 1;
            const double u = double(x) / width, v = double(y) / height;
            // The filter index shifts the sine's phase, so the three channels differ on the same
            // gradient; at u = v = 0 with filter 0 the value is exactly 40.
            double value = 40 + 120 * u + 60 * v + 25 * std::sin(12 * u + 3 * filter) * std::cos(9 * v);
            for (const Disc& d : discs) {
                const double dx = x - d.x, dy = y - d.y;
                // Discs replace the value rather than blend, and the loop doesn't stop, so a later
                // disc overrides an earlier one where they overlap.
                if (dx * dx + dy * dy < d.r * d.r) value = d.colour[filter] + 10 * std::sin(0.7 * x + 0.3 * y);
            }
            // Noise is drawn per pixel in raster order, then clamped to 0..255 and truncated by
            // the cast, so 254.9 becomes 254.
            image[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::clamp(value + noise(rng), 0.0, 255.0));
        }
    }
    return image;
}

}  // namespace imagelib::testing
