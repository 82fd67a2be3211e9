// Procedural scenes: a 24-patch colour chart with a moving disc and bar, and a static landscape.
#include "camera/scene.h"

#include <cmath>
#include <numbers>

namespace camera {

// Patches are stored row by row, so patch (row, column) is at index row * kChartColumns + column.
// Both `still` and `patchCentre` use this order.
const std::array<Srgb, Scene::kChartColumns* Scene::kChartRows> Scene::kChartColours = {{
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52},
}};

namespace {

// This is the sRGB decoding curve, tabulated once on first use. For example, i = 10 gives c ≈
// 0.0392, which lies on the linear segment and maps to about 0.00304. An input of 255 maps to 1.0.
const std::array<double, 256>& linearTable()
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

Radiance fromSrgb(Srgb c)
{
    return {srgbToLinear(c.red), srgbToLinear(c.green), srgbToLinear(c.blue)};
}

// A black body's radiance at the middle wavelength of each colour filter, relative to a neutral
// light and normalised to green, so the light changes the colour and not the brightness.
Radiance lightColour(double kelvin)
{
    // The radiation constant is hc/k. Planck's law reduces here to 1/(exp(c2/λT) − 1), because the
    // other factors cancel in the ratio taken by `relative`.
    constexpr double kSecondRadiationConstant = 1.4388e-2;  // metre kelvin
    const auto planck = [](double metres, double k) {
        return 1.0 / std::expm1(kSecondRadiationConstant / (metres * k));
    };
    const auto relative = [&](double metres) { return planck(metres, kelvin) / planck(metres, kNeutralLightKelvin); };
    const double green = relative(550e-9);
    // When `kelvin` equals kNeutralLightKelvin, every channel comes out as exactly 1.
    return {relative(610e-9) / green, 1.0, relative(465e-9) / green};
}

constexpr Srgb kBackground{100, 100, 100};
constexpr Srgb kDisc{250, 240, 200};
constexpr Srgb kBar{30, 40, 160};

}  // namespace

double srgbToLinear(std::uint8_t value)
{
    return linearTable()[value];
}

void Scene::patchCentre(int index, int& x, int& y)
{
    const int column = index % kChartColumns;
    const int row = index / kChartColumns;
    x = kChartLeft + column * (kPatchSize + kPatchGap) + kPatchSize / 2;
    y = kChartTop + row * (kPatchSize + kPatchGap) + kPatchSize / 2;
}

namespace {
// The precomputed layer is wider than the readout by the largest shift, so a view shifted by up to
// kMaxShift still reads from the layer.
constexpr int kLayerWidth = kReadoutWidth + Scene::kMaxShift;
constexpr int kDiscY = 452;
constexpr int kDiscRadius = 24;
}  // namespace

// The constructor precomputes the lit static image once. Each pixel keeps three floats, and
// View::sample reads them back with `static_cast<int>(colour)`.
Scene::Scene(SceneKind kind, double illuminance, double lightKelvin)
    : kind_(kind), illuminance_(illuminance), lightKelvin_(lightKelvin),
      stillLayer_(static_cast<std::size_t>(kLayerWidth) * kReadoutHeight * 3)
{
    // The light's colour is scaled by the illuminance. The brightness therefore comes from
    // `illuminance`, and `lightKelvin` only tints it.
    const Radiance colour = lightColour(lightKelvin);
    light_ = {colour.red * illuminance, colour.green * illuminance, colour.blue * illuminance};
    for (int y = 0; y < kReadoutHeight; ++y)
        for (int x = 0; x < kLayerWidth; ++x) {
            const Radiance r = lit(still(x, y));
            float* p = &stillLayer_[(static_cast<std::size_t>(y) * kLayerWidth + x) * 3];
            // Channels are stored as blue, green, red. This order must match the values of
            // BayerColour, which View::sample uses as the channel index.
            p[0] = static_cast<float>(r.blue);
            p[1] = static_cast<float>(r.green);
            p[2] = static_cast<float>(r.red);
        }
}

Radiance Scene::lit(const Radiance& surface) const
{
    return {surface.red * light_.red, surface.green * light_.green, surface.blue * light_.blue};
}

double Scene::discCentre(double seconds)
{
    // The disc swings sinusoidally with a 4 s period between x = 60 and x = 580. For example, at 1
    // s it is at 580.
    return 320 + 260 * std::sin(2 * std::numbers::pi * seconds / 4.0);
}

int Scene::barLeft(double seconds)
{
    // The bar moves 160 pixels per second and wraps every 4 s. For example, at 5 s the left edge
    // is at 800 mod 640 = 160.
    return static_cast<int>(std::fmod(seconds * 160.0, 640.0));
}

// The disc covers rows 428 to 475 and the bar covers rows 16 to 39 with a width of 48. The disc is
// tested first, so it wins where the two overlap.
bool Scene::moving(int x, int y, double discX, int barX, Radiance& out)
{
    // Moving content lives in the bands above and below the chart so the patches stay measurable.
    if (y >= kDiscY - kDiscRadius && y < kDiscY + kDiscRadius) {
        const double dx = x - discX;
        const double dy = y - kDiscY;
        if (dx * dx + dy * dy < kDiscRadius * kDiscRadius) {
            out = fromSrgb(kDisc);
            return true;
        }
    }
    if (y >= 16 && y < 40 && x >= barX && x < barX + 48) {
        out = fromSrgb(kBar);
        return true;
    }
    return false;
}

// Computes a sample directly from the scene rather than from the precomputed layer.
Radiance Scene::radiance(int x, int y, double seconds, int shift) const
{
    Radiance r;
    if (kind_ != SceneKind::ColourChart || !moving(x + shift, y, discCentre(seconds), barLeft(seconds), r))
        r = still(x + shift, y);
    return lit(r);
}

Scene::View Scene::view(double seconds, int shift) const
{
    View v;
    v.scene_ = this;
    v.shift_ = shift;
    v.discX_ = discCentre(seconds);
    v.barX_ = barLeft(seconds);
    return v;
}

// Moving content is tested before the precomputed layer, because the layer holds only the still
// image. A column outside the layer falls back to direct evaluation.
double Scene::View::sample(int x, int y, BayerColour colour) const
{
    const int sx = x + shift_;
    if (scene_->kind_ == SceneKind::ColourChart) {
        Radiance r;
        if (moving(sx, y, discX_, barX_, r)) {
            r = scene_->lit(r);
            return colour == BayerColour::Blue ? r.blue : colour == BayerColour::Green ? r.green : r.red;
        }
    }
    if (sx < 0 || sx >= kLayerWidth) {
        const Radiance r = scene_->radiance(x, y, 0, shift_);
        return colour == BayerColour::Blue ? r.blue : colour == BayerColour::Green ? r.green : r.red;
    }
    return scene_->stillLayer_[(static_cast<std::size_t>(y) * kLayerWidth + sx) * 3 + static_cast<int>(colour)];
}

// Positions are taken relative to the chart's top-left corner and reduced modulo the patch pitch.
// Anything in a gap, left of or above the chart, or beyond the last row or column gets the
// background colour.
Radiance Scene::still(int x, int y) const
{
    if (kind_ == SceneKind::Photograph) return photograph(x, y);
    const int cx = x - kChartLeft;
    const int cy = y - kChartTop;
    const int pitch = kPatchSize + kPatchGap;
    if (cx >= 0 && cy >= 0 && cx % pitch < kPatchSize && cy % pitch < kPatchSize) {
        const int column = cx / pitch;
        const int row = cy / pitch;
        if (column < kChartColumns && row < kChartRows) return fromSrgb(kChartColours[row * kChartColumns + column]);
    }
    return fromSrgb(kBackground);
}

// The tests run in a fixed order, so earlier regions cover later ones. The sun sits over the sky,
// and the house sits over the lake and the hills.
Radiance Scene::photograph(int x, int y) const
{
    // Sky, sun, two hills, a lake and a house: smooth areas and hard edges.
    const double horizon = 260 + 40 * std::sin(x * 0.012) + 18 * std::sin(x * 0.041 + 1.3);
    const double sunDx = x - 500.0;
    const double sunDy = y - 90.0;
    if (sunDx * sunDx + sunDy * sunDy < 36.0 * 36.0) return fromSrgb({255, 246, 210});
    if (y < horizon) {
        // `h` rises from 0 at the top toward 1 at the horizon, which shades the sky as it nears
        // the horizon.
        const double h = y / horizon;
        return {srgbToLinear(static_cast<std::uint8_t>(90 + 110 * h)),
                srgbToLinear(static_cast<std::uint8_t>(140 + 80 * h)),
                srgbToLinear(static_cast<std::uint8_t>(230 - 10 * h))};
    }
    // Rows 300 to 319 of the house take one colour and rows 320 to 379 another.
    if (x >= 120 && x < 220 && y >= 300 && y < 380) return y < 320 ? fromSrgb({70, 40, 35}) : fromSrgb({190, 60, 50});
    if (y > 400 && x > 300 && x < 600) {
        const double ripple = 10 * std::sin(x * 0.2 + y * 0.5);
        return fromSrgb({40, static_cast<std::uint8_t>(90 + ripple), 140});
    }
    // `shade` stays between 20 and 100, so all three channel values fit in a byte.
    const double shade = 60 + 40 * std::sin(x * 0.05) * std::sin(y * 0.07);
    return fromSrgb({static_cast<std::uint8_t>(shade * 0.6), static_cast<std::uint8_t>(shade + 60),
                     static_cast<std::uint8_t>(shade * 0.4)});
}

}  // namespace camera
