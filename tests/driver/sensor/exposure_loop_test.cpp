// Closed-loop automatic exposure with the simulated camera: dark and bright scenes settle on the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "control_fixture.h"
#include "driver/usbdev.h"
#include "imagelib/frame_header_decorder.h"
#include "imagelib/shell.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;

constexpr ULONG kTarget = 7271040;
constexpr int kStableFrames = 20;
constexpr int kFrameLimit = 150;

struct LoopResult {
    int framesToTarget = -1;   // frames until the luminance is within 10 % of the target
    int stableAfter = 0;       // consecutive frames within 10 % at the end
    int outside = 0;           // frames outside 10 % after first reaching the target
    int longestExcursion = 0;  // most such frames in a row
    double last = 0;
};

// Runs the camera at 160 x 120 as the streaming run path programs it and steps the exposure on
// every frame's tail, as the exposure thread does.
LoopResult RunLoop(double illuminance)
{
    camera::CameraOptions options = QuietCamera();
    options.illuminance = illuminance;
    kernel::SimUsbBackend backend(options);
    DeviceUnderTest dut(backend);
    LoopResult result;
    dut.PrepareRun();
    FBPROC& fbproc = *dut.ext().fbproc;
    CAsicSensorControl* control = fbproc.control;
    if (control == nullptr) {
        ADD_FAILURE() << "no camera control";
        return result;
    }
    UCHAR b = 0;
    USHORT w = 0;
    EXPECT_TRUE(control->Command_DualModeSetting(1));
    EXPECT_TRUE(control->Command_SetResolution(4, b, w));
    EXPECT_EQ(control->InitialAsic(), 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(control->InitialSensor(), 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(control->SetVideoFormat(2), 1);
    EXPECT_TRUE(control->SetCompressMode(9));
    fbproc.frameProcessed = 1;
    fbproc.aeState = kAeStepsAllowed;
    EXPECT_EQ(dut.pools().StartIoIrps(), STATUS_PENDING);

    CFrameHeaderDecorder header;
    int frames = 0;
    int run = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (frames < kFrameLimit && std::chrono::steady_clock::now() < deadline) {
        LONGLONG time;
        ULONG length, quality, sequence;
        UCHAR* frame = dut.usb().FrameBufGet(&time, &length, &quality, &sequence);
        if (frame == nullptr) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (length < 12) {
            dut.usb().FrameBufRet();
            continue;
        }
        UCHAR tail[12];
        std::memcpy(tail, frame, 6);
        std::memcpy(tail + 6, frame + length - 6, 6);
        dut.usb().FrameBufRet();
        ++frames;
        header.FrameHeaderDecorder(tail + 6);
        const double y = CShell::LuminanceSum(header.AEW_Y(), header.AE_Y(), 62, 97);
        result.last = y;
        const bool near = y > kTarget * 0.9 && y < kTarget * 1.1;
        if (result.framesToTarget < 0 && near) {
            result.framesToTarget = frames;
        } else if (result.framesToTarget >= 0) {
            if (near) {
                run = 0;
                if (++result.stableAfter >= kStableFrames) break;
            } else {
                // The camera applies each strobed group at the next frame boundary, and the
                // write-out strobes the gain at least one boundary after the exposure: a
                // combined change shows a frame or two with the new exposure and the old gain.
                ++result.outside;
                result.longestExcursion = std::max(result.longestExcursion, ++run);
                result.stableAfter = 0;
            }
        }
        fbproc.SendCommand_IICSensor_Korea(tail);
    }
    EXPECT_EQ(fbproc.StopThreadAE(), 0);
    EXPECT_EQ(dut.pools().StopIoIrps(), STATUS_SUCCESS);
    return result;
}

TEST(ExposureLoop, DarkAndBrightScenesReachTheTargetAndStay)
{
    for (double illuminance : {0.25, 4.0}) {
        const LoopResult r = RunLoop(illuminance);
        std::printf("illuminance %.2f: within 10 %% of the target after %d frames, then %d frames in a row"
                    " (%d frames outside on the way, at most %d in a row)\n",
                    illuminance, r.framesToTarget, r.stableAfter, r.outside, r.longestExcursion);
        EXPECT_GT(r.framesToTarget, 0) << "illuminance " << illuminance << ", last luminance " << r.last;
        EXPECT_EQ(r.stableAfter, kStableFrames) << "illuminance " << illuminance << ", last luminance " << r.last;
        EXPECT_LE(r.longestExcursion, 2) << "illuminance " << illuminance;
        EXPECT_LE(r.outside, 4) << "illuminance " << illuminance;
    }
}

}  // namespace
}  // namespace driver_test
