// A host exposure loop on the simulated camera settles for dark, normal and bright scenes: the
// brightness the camera reports follows the exposure the host writes, frame by frame.
#include <cmath>

#include <gtest/gtest.h>

#include "camera/sim_camera.h"
#include "camera/wire_format.h"
#include "camera_host.h"

namespace camera {
namespace {

class ExposureLoop : public ::testing::TestWithParam<double> {
protected:
    ManualClock clock;
    CameraOptions options = [] {
        CameraOptions o;
        o.storedPictures = false;
        o.illuminance = GetParam();
        return o;
    }();
    SimCamera camera{clock, options};
    test::CameraHost host{camera, clock};
    test::FrameCutter cutter;
    std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(1023);

    // Runs the bus until a frame arrives whose header says the last write took effect.
    std::uint32_t nextSettledLuminance(bool waitForFlag)
    {
        for (int ms = 0; ms < 20000; ++ms) {
            const auto frame = static_cast<std::uint64_t>(clock.now() / kBusFrame) + 1;
            clock.set(frame * kBusFrame);
            const TransferResult r = camera.isochronousIn(endpoint::kVideoIso, frame, packet);
            cutter.feed(std::span(packet).first(r.length));
            while (!cutter.frames().empty()) {
                const auto trailer = cutter.frames().front().trailer;
                cutter.frames().erase(cutter.frames().begin());
                if (!waitForFlag || (trailer[1] & header_flag::kExposureApplied))
                    return static_cast<std::uint32_t>(trailer[4] | trailer[5] << 8) * 512;
            }
        }
        return 0;
    }
    // Exposed lines L with a frame just long enough: Ny = LinePerFrm - L + 1.
    void writeExposureLines(int lines)
    {
        const int frameLines = std::max(485, lines);
        const int ny = frameLines - lines + 1;
        host.command(command::kSensorRegWrite, 0x04, static_cast<std::uint8_t>(frameLines >> 6));
        host.command(command::kSensorRegWrite, 0x05, static_cast<std::uint8_t>(frameLines & 0x3F));
        host.command(command::kSensorRegWrite, 0x0E, static_cast<std::uint8_t>(ny & 1));
        host.command(command::kSensorRegWrite, 0x0F, static_cast<std::uint8_t>(ny >> 1));
        host.command(command::kSensorRegWrite, 0x0D, 0);
        host.command(command::kSensorRegWrite, 0x11, 1);
    }
};

TEST_P(ExposureLoop, SettlesOnTheTargetLuminance)
{
    constexpr double kTarget = 76800.0 * 70;  // mean sample 70 over the readout, as AE_Y
    host.startVideo(4, 7, false);
    double lines = 485;
    std::uint32_t luminance = nextSettledLuminance(false);
    int steps = 0;
    for (; steps < 12 && std::abs(luminance - kTarget) > 0.08 * kTarget; ++steps) {
        ASSERT_GT(luminance, 0u);
        const double ratio = std::clamp(kTarget / luminance, 0.25, 4.0);  // saturation limits the reading
        lines = std::clamp(lines * ratio, 1.0, 16000.0);
        writeExposureLines(static_cast<int>(std::lround(lines)));
        luminance = nextSettledLuminance(true);
    }
    EXPECT_NEAR(luminance, kTarget, 0.08 * kTarget) << "after " << steps << " steps, " << lines << " lines";
}

INSTANTIATE_TEST_SUITE_P(Scenes, ExposureLoop, ::testing::Values(0.1, 1.0, 8.0));

}  // namespace
}  // namespace camera
