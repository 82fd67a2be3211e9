// What the simulated camera looks at: a colour chart with moving content, or a static photograph.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "camera/camera_options.h"
#include "camera/mosaic.h"

namespace camera {

// Linear scene radiance per colour, 1.0 = a white surface in ordinary room light.
struct Radiance {
    double red = 0, green = 0, blue = 0;
};

struct Srgb {
    std::uint8_t red, green, blue;
};

class Scene {
public:
    static constexpr int kChartColumns = 6;
    static constexpr int kChartRows = 4;
    static constexpr int kPatchSize = 80;
    static constexpr int kPatchGap = 16;
    static constexpr int kChartLeft = 40;
    static constexpr int kChartTop = 56;
    // sRGB values of the chart's patches, row after row.
    static const std::array<Srgb, kChartColumns * kChartRows> kChartColours;

    // Widest sideways shift of the view that the prepared still layer covers.
    static constexpr int kMaxShift = 128;

    // lightKelvin: the light's colour temperature (see CameraOptions).
    Scene(SceneKind kind, double illuminance, double lightKelvin = kNeutralLightKelvin);

    // Radiance seen by readout sample (x, y) at `seconds` after the stream started;
    // `shift` moves the view sideways (stored pictures differ by it).
    Radiance radiance(int x, int y, double seconds, int shift = 0) const;

    // The scene at one instant, for rendering a whole frame sample by sample.
    class View {
    public:
        double sample(int x, int y, BayerColour colour) const;

    private:
        friend class Scene;
        const Scene* scene_ = nullptr;
        int shift_ = 0;
        double discX_ = 0;
        int barX_ = 0;
    };
    View view(double seconds, int shift = 0) const;

    // Centre of chart patch `index` in readout coordinates.
    static void patchCentre(int index, int& x, int& y);

    SceneKind kind() const { return kind_; }
    double illuminance() const { return illuminance_; }
    double lightKelvin() const { return lightKelvin_; }

private:
    Radiance still(int x, int y) const;
    Radiance photograph(int x, int y) const;
    static double discCentre(double seconds);
    static int barLeft(double seconds);
    // The moving content at (x, y), if any covers it.
    static bool moving(int x, int y, double discX, int barX, Radiance& out);

    // A surface's radiance under this scene's light: scaled by the illuminance and tinted by the light.
    Radiance lit(const Radiance& surface) const;

    SceneKind kind_;
    double illuminance_;
    double lightKelvin_;
    // Illuminance times the light's strength per colour relative to a neutral light.
    Radiance light_;
    // Everything that does not move, per colour, already scaled by the illuminance.
    std::vector<float> stillLayer_;
};

// sRGB byte to linear light, 0 ... 1.
double srgbToLinear(std::uint8_t value);

}  // namespace camera
