// Evaluates the PAS106 exposure model.
#include "camera/exposure_model.h"

#include <algorithm>

namespace camera {

Exposure ExposureModel::evaluate(const SensorSettings& settings, std::uint32_t sensorClock)
{
    const double clockSeconds =
        std::max(1, settings.mckSize) / static_cast<double>(std::max<std::uint32_t>(1, sensorClock));
    const double frameClocks = (settings.linePerFrm + 1.0) * kClocksPerLine;
    const double exposureClocks = (settings.linePerFrm - settings.ny + 1.0) * kClocksPerLine - settings.ne;

    Exposure result;
    // A frame lasts at least one bus frame so that a zeroed register file cannot stall the camera.
    result.frameTime = std::max(kBusFrame, Micros{static_cast<long long>(frameClocks * clockSeconds * 1e6)});
    result.exposureSeconds = std::max(kMinimumExposure, exposureClocks * clockSeconds);
    result.gain = (settings.globalGain + 8) / 8.0;
    return result;
}

}  // namespace camera
