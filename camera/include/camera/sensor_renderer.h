// Turns scene radiance into the sensor's 8-bit readout: exposure x gain x radiance, noise, saturation.
#pragma once

#include <cstdint>

#include "camera/controller_registers.h"
#include "camera/exposure_model.h"
#include "camera/mosaic.h"
#include "camera/scene.h"

namespace camera {

class SensorRenderer {
public:
    // Sample value of a white surface in room light for an exposure product GS of one second.
    static constexpr double kResponsivity = 3600.0;

    // One readout of kReadoutWidth x kReadoutHeight samples; the same seed gives the same noise.
    static Mosaic readout(const Scene& scene, double seconds, const Exposure& exposure, std::uint64_t noiseSeed,
                          int shift = 0);
};

// Luminance sums over the readout, in cells of 2 x 2 samples (cell luminance = sum of its 4 / 4).
struct FrameStatistics {
    std::uint32_t aeY = 0;   // whole image
    std::uint32_t aewY = 0;  // statistics window
};

FrameStatistics measure(const Mosaic& readout, const StatisticsWindow& window);

}  // namespace camera
