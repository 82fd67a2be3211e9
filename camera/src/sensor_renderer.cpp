// Sensor readout rendering with seeded noise, and the controller's luminance statistics.
#include "camera/sensor_renderer.h"

#include <algorithm>
#include <cmath>

#include "camera/controller_registers.h"
#include "camera/random.h"

namespace camera {

// The readout is fully determined by its inputs, because the noise comes from a generator seeded
// with `noiseSeed`.
Mosaic SensorRenderer::readout(const Scene& scene, double seconds, const Exposure& exposure, std::uint64_t noiseSeed,
                               int shift)
{
    constexpr double kReadNoise = 0.6;
    constexpr double kShotNoise = 0.25;
    Random random(noiseSeed);
    const double scale = kResponsivity * exposure.product();
    const Scene::View view = scene.view(seconds, shift);
    Mosaic out(kReadoutWidth, kReadoutHeight);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const double signal = view.sample(x, y, bayerColour(x, y)) * scale;
            // Shot noise grows with the square root of the signal, while read noise is amplified
            // by the analogue gain.
            const double sigma = kShotNoise * std::sqrt(std::max(signal, 0.0)) + kReadNoise * exposure.gain;
            const double value = signal + sigma * random.normal();
            // Values are rounded to the nearest integer and clamped to 0..255. For example, 12.4
            // gives 12, and anything at or above 254.5 gives 255.
            out.at(x, y) = value <= 0 ? 0 : value >= 254.5 ? 255 : static_cast<std::uint8_t>(value + 0.5);
        }
    }
    return out;
}

// Luminance is summed over 2×2 cells. The window is given in cell coordinates and is half-open. An
// odd last row or column is ignored.
FrameStatistics measure(const Mosaic& readout, const StatisticsWindow& window)
{
    FrameStatistics stats;
    std::uint64_t whole = 0;
    std::uint64_t inside = 0;
    for (int cy = 0; cy < readout.height / 2; ++cy) {
        for (int cx = 0; cx < readout.width / 2; ++cx) {
            const unsigned cell = readout.at(2 * cx, 2 * cy) + readout.at(2 * cx + 1, 2 * cy) +
                                  readout.at(2 * cx, 2 * cy + 1) + readout.at(2 * cx + 1, 2 * cy + 1);
            whole += cell;
            if (cx >= window.left && cx < window.right && cy >= window.top && cy < window.bottom) inside += cell;
        }
    }
    // Each cell sum is divided by 4, so both totals are sums of per-cell averages.
    stats.aeY = static_cast<std::uint32_t>(whole / 4);
    stats.aewY = static_cast<std::uint32_t>(inside / 4);
    return stats;
}

}  // namespace camera
