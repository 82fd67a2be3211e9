// Construction options of the simulated camera: seed, USB interface shape, scene.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace camera {

enum class SceneKind {
    ColourChart,  // colour chart of known sRGB values plus moving content
    Photograph,   // a static landscape, nothing moves
};

inline constexpr double kNeutralLightKelvin = 6500;

struct CameraOptions {
    std::uint64_t seed = 1;

    // Maximum packet size of the isochronous video endpoint per alternate setting of
    // interface 0; alternate 0 must be 0 (zero bandwidth).
    std::vector<std::uint16_t> videoPacketSizes{0, 128, 256, 384, 512, 680, 896, 1023};
    // An alternate setting that SET_INTERFACE refuses with a STALL.
    std::optional<std::uint8_t> refusedAlternate;

    SceneKind scene = SceneKind::ColourChart;
    // Scene illuminance relative to ordinary room light: 0.1 is the dark variant, 8 the bright one.
    double illuminance = 1.0;
    // Colour temperature of the light in kelvin: at kNeutralLightKelvin the chart's colours are seen
    // as they are; a lower value casts the scene red, a higher one blue.
    double lightKelvin = kNeutralLightKelvin;

    // Fill the picture memory with the seeded set of pictures and a clip at power-on.
    bool storedPictures = true;
};

}  // namespace camera
