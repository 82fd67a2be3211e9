// Small seeded random source of the simulated camera (SplitMix64); the same seed gives the same sequence everywhere.
#pragma once

#include <cstdint>

namespace camera {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform integer in [0, bound).
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }
    // Approximately standard normal: the sum of four 16-bit uniforms, centred and scaled to unit variance.
    double normal()
    {
        const std::uint64_t bits = next();
        const auto sum = static_cast<std::int64_t>((bits & 0xFFFF) + ((bits >> 16) & 0xFFFF) + ((bits >> 32) & 0xFFFF) +
                                                   (bits >> 48));
        constexpr double kScale = 1.7320508075688772 / 65535.0;
        return static_cast<double>(sum - 2 * 65535) * kScale;
    }

private:
    std::uint64_t state_;
};

}  // namespace camera
