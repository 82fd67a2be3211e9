// Neighbourhood-average demosaic with an sRGB display curve.
#include "simple_demosaic.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace camsnap {
namespace {

// Table from each linear 8-bit sample to its sRGB-encoded byte, built once on first use: a linear
// segment at or below 0.0031308 and the 1/2.4 power curve above it; 128 (0.502) maps to about 188.
const std::array<std::uint8_t, 256>& displayCurve()
{
    static const std::array<std::uint8_t, 256> curve = [] {
        std::array<std::uint8_t, 256> c{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            c[i] = static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
        }
        return c;
    }();
    return curve;
}

}  // namespace

std::vector<std::uint8_t> demosaic(const camera::Mosaic& m)
{
    // Three bytes (red, green, blue) per position, in the mosaic's row order.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(m.width) * m.height * 3);
    const auto& curve = displayCurve();
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            // Sum per colour (red, green, blue) over the 3 x 3 samples around (x, y).
            unsigned sum[3] = {};
            unsigned count[3] = {};
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = x + dx;
                    const int sy = y + dy;
                    // Samples outside the image are skipped, so edge and corner pixels average
                    // fewer samples than the nine of the interior.
                    if (sx < 0 || sy < 0 || sx >= m.width || sy >= m.height) continue;
                    const camera::BayerColour c = camera::bayerColour(sx, sy);
                    const int channel = c == camera::BayerColour::Red ? 0 : c == camera::BayerColour::Green ? 1 : 2;
                    sum[channel] += m.at(sx, sy);
                    ++count[channel];
                }
            }
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * m.width + x) * 3];
            // Each colour's average indexes the display curve; a colour with no sample in the
            // window gets curve[0].
            for (int c = 0; c < 3; ++c) out[c] = curve[count[c] ? sum[c] / count[c] : 0];
        }
    }
    return rgb;
}

}  // namespace camsnap
