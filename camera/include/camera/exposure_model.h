// The PAS106 timing and exposure model: frame time, exposure time and analogue gain from the register values.
#pragma once

#include <cstdint>

#include "camera/clock.h"
#include "camera/sensor_registers.h"

namespace camera {

struct Exposure {
    Micros frameTime{0};
    double exposureSeconds = 0;                                // T
    double gain = 1;                                           // G
    double product() const { return exposureSeconds * gain; }  // GS
};

class ExposureModel {
public:
    static constexpr int kClocksPerLine = 830;
    // Shortest exposure the sensor integrates: one pixel clock at the fastest divider.
    static constexpr double kMinimumExposure = 1e-6;

    // frame time = (LinePerFrm + 1) x 830 x MCK_Size / F;
    // T = ((LinePerFrm - Ny + 1) x 830 - Ne) x MCK_Size / F;  G = (GlobalGain + 8) / 8.
    static Exposure evaluate(const SensorSettings& settings, std::uint32_t sensorClock);
};

}  // namespace camera
