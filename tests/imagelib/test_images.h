// Test pictures for the codec: uniform noise and a natural-looking colour-filter mosaic.
#pragma once

#include <cstdint>
#include <vector>

namespace imagelib::testing {

std::vector<std::uint8_t> MakeNoiseImage(unsigned width, unsigned height, std::uint32_t seed);

// A smooth lit scene with hard-edged objects, fine texture and sensor noise, sampled through the
// sensor's colour filters (blue at even x and y, red at odd x and y, green elsewhere).
std::vector<std::uint8_t> MakeNaturalMosaic(unsigned width, unsigned height, std::uint32_t seed);

}  // namespace imagelib::testing
