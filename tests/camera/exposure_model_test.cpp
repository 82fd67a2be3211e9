// The PAS106 exposure model and the sensor's response: frame time, exposure, gain, brightness, saturation.
#include "camera/exposure_model.h"

#include <gtest/gtest.h>

#include "camera/controller_registers.h"
#include "camera/sensor_renderer.h"

namespace camera {
namespace {

// The expected values fit frame time = (linePerFrm + 1) x 830 x mckSize / clock and exposure =
// ((linePerFrm - ny + 1) x 830 - ne) x mckSize / clock: power-on gives 486 x 830 x 5 / 24 MHz =
// 84,037.5 µs, expected as 84,037.
TEST(ExposureModel, FrameTimeExposureAndGainFollowTheRegisters)
{
    // Settings are listed in the power-on order mckSize, linePerFrm, ny, ne, globalGain. The
    // expected gains fit 1 + globalGain / 8, so 8 gives 2.0 and 20 gives 3.5.
    struct Case {
        SensorSettings s;
        long long frameMicros;
        double exposure;
        double gain;
    };
    // In the second case, 485 - 4 + 1 = 482 lines give 400,060 clocks; minus ne 60 that is 400,000
    // x 5 / 24 MHz = 1/12 s. In the last case 518 - 100 + 1 = 419 lines are exposed, and the
    // 519-line frame takes 538,462.5 µs.
    const Case cases[] = {
        // power-on values: 486 x 830 x 5 / 24 MHz
        {{5, 485, 1, 48, 0}, 84'037, (485 * 830 - 48) * 5 / 24e6, 1.0},
        // ten flicker periods at 120 Hz: Ny 4, Ne 60
        {{5, 485, 4, 60, 0}, 84'037, 10 / 120.0, 1.0},
        {{2, 485, 1, 0, 8}, 33'615, 485 * 830 * 2 / 24e6, 2.0},
        {{30, 518, 100, 0, 20}, 538'462, 419 * 830 * 30 / 24e6, 3.5},
    };
    for (const Case& c : cases) {
        const Exposure e = ExposureModel::evaluate(c.s, 24'000'000);
        EXPECT_EQ(e.frameTime.count(), c.frameMicros);
        EXPECT_NEAR(e.exposureSeconds, c.exposure, 1e-9);
        EXPECT_DOUBLE_EQ(e.gain, c.gain);
    }
}

TEST(ExposureModel, ZeroedRegistersStillGiveAPositiveFrameTime)
{
    // Even all-zero settings must yield a frame time of at least one bus frame and a positive
    // exposure.
    const Exposure e = ExposureModel::evaluate({0, 0, 0, 0, 0}, 24'000'000);
    EXPECT_GE(e.frameTime, kBusFrame);
    EXPECT_GT(e.exposureSeconds, 0);
}

// Sets only exposure time and gain on the Exposure and renders the readout with second argument 0
// and seed 7. It then sums the readout over the power-on statistics window.
FrameStatistics statsFor(const Scene& scene, double exposureSeconds, double gain)
{
    Exposure e;
    e.exposureSeconds = exposureSeconds;
    e.gain = gain;
    return measure(SensorRenderer::readout(scene, 0, e, 7), ControllerRegisters().window());
}

TEST(SensorRenderer, BrightnessFollowsExposureTimesGainTimesRadiance)
{
    const Scene scene(SceneKind::ColourChart, 1.0);
    // Doubling exposure or gain doubles aeY, and half the radiance at twice the exposure gives
    // back the base, each within 5 percent.
    const double base = statsFor(scene, 0.02, 1.0).aeY;
    EXPECT_NEAR(statsFor(scene, 0.04, 1.0).aeY / base, 2.0, 0.05);
    EXPECT_NEAR(statsFor(scene, 0.02, 2.0).aeY / base, 2.0, 0.05);
    EXPECT_NEAR(statsFor(Scene(SceneKind::ColourChart, 0.5), 0.04, 1.0).aeY / base, 1.0, 0.05);
}

TEST(SensorRenderer, SaturatesAt255AndNoiseIsSeeded)
{
    Exposure huge;
    huge.exposureSeconds = 1000;
    const Scene scene(SceneKind::ColourChart, 1.0);
    const Mosaic bright = SensorRenderer::readout(scene, 0, huge, 1);
    // At 1000 s every sample clips at 255, so the sum over the whole 320 x 240 readout is
    // 19,584,000.
    EXPECT_EQ(measure(bright, ControllerRegisters().window()).aeY, 255u * 320 * 240);

    Exposure normal;
    normal.exposureSeconds = 0.08;
    EXPECT_EQ(SensorRenderer::readout(scene, 0, normal, 5), SensorRenderer::readout(scene, 0, normal, 5));
    EXPECT_NE(SensorRenderer::readout(scene, 0, normal, 5), SensorRenderer::readout(scene, 0, normal, 6));
}

TEST(SensorRenderer, DarkAndBrightScenesNeedLongerAndShorterExposure)
{
    const double normal = statsFor(Scene(SceneKind::ColourChart, 1.0), 0.01, 1.0).aeY;
    EXPECT_LT(statsFor(Scene(SceneKind::ColourChart, 0.1), 0.01, 1.0).aeY, normal / 5);
    EXPECT_GT(statsFor(Scene(SceneKind::ColourChart, 8.0), 0.01, 1.0).aeY, normal * 4);
}

TEST(SensorRenderer, WindowSumCoversOnlyTheWindowCells)
{
    Mosaic flat(kReadoutWidth, kReadoutHeight);
    std::fill(flat.samples.begin(), flat.samples.end(), 100);
    const FrameStatistics s = measure(flat, {10, 20, 30, 25});
    EXPECT_EQ(s.aeY, 100u * 320 * 240);
    EXPECT_EQ(s.aewY, 100u * 20 * 5);
}

}  // namespace
}  // namespace camera
