// The processing coordinator: settings block, settings applied to shell and exposure, exposure handshake, snapshot poll.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "camera/command_interpreter.h"
#include "control_fixture.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "imagelib/shell.h"
#include "kernel/dispatcher.h"
#include "registry/rtl_registry.h"
#include "registry_sandbox.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;
using Coordinator = CameraControlFixture;

// The defaults show the block's layout: value i sits at bytes 2i and 2i+1, low byte first. So
// 0x78, 0x00 is 120 at index 0, and 0x32, 0x00 is 50 at index 9.
TEST_F(Coordinator, SettingsBlockReadGivesLittleEndianValues)
{
    UCHAR block[colour_setting::kBytes] = {};
    ASSERT_TRUE(fbproc().ColorSetting(block, sizeof(block)));
    EXPECT_EQ(block[0], 0x78);
    EXPECT_EQ(block[1], 0x00);
    EXPECT_EQ(block[18], 0x32);
    EXPECT_EQ(block[19], 0x00);
    EXPECT_EQ(block[2] | block[3] << 8, 1000);  // contrast
    EXPECT_EQ(block[16], 60);                   // flicker
}

TEST_F(Coordinator, SettingsBlockApplyReachesShellAndExposure)
{
    // Builds a block from ten values in the order the read gives them, each split low byte first
    // (1600 becomes 0x40, 0x06). It then sets the direction byte to 1, so ColorSetting applies the
    // block instead of filling it.
    auto apply = [this](LONG awb, LONG whiteBalance, LONG flicker, LONG exposure) {
        UCHAR block[colour_setting::kBytes] = {};
        const LONG values[10] = {120, 1000, 0, 1600, 200, 650, whiteBalance, awb, flicker, exposure};
        for (int i = 0; i < 10; ++i) {
            block[2 * i] = static_cast<UCHAR>(values[i] & 0xFF);
            block[2 * i + 1] = static_cast<UCHAR>(values[i] >> 8);
        }
        block[colour_setting::kDirection] = 1;
        ASSERT_TRUE(fbproc().ColorSetting(block, sizeof(block)));
    };
    const imagelib::CColorProcess_MMX* colour = fbproc().shell->ColorProcess();
    // Manual white balance 50, flicker 50 and exposure 100. The exposure unit comes out at twice
    // the flicker value (100.0), and the luminance target is three times the exposure-0 target of
    // 3635520.
    apply(0, 50, 50, 100);
    EXPECT_DOUBLE_EQ(colour->RedGain(), 1.4);
    EXPECT_DOUBLE_EQ(colour->BlueGain(), 1.4);
    EXPECT_DOUBLE_EQ(control().GetAECal()->GetExpTime_Unit(), 100.0);
    EXPECT_EQ(control().GetAECal()->GetYSumBalance(), 10906560u);
    EXPECT_EQ(fbproc().properties[property::kWhiteBalance], 50);

    // Automatic again: the manual gains stay until white balance runs, only the mode switches.
    apply(1, 0, 60, 0);
    // Flicker 60 gives a unit of 120.0, and exposure 0 gives the lowest target, 3635520, a third
    // of the target for exposure 100.
    EXPECT_DOUBLE_EQ(colour->RedGain(), 1.4);
    EXPECT_DOUBLE_EQ(control().GetAECal()->GetExpTime_Unit(), 120.0);
    EXPECT_EQ(control().GetAECal()->GetYSumBalance(), 3635520u);
    EXPECT_EQ(fbproc().properties[property::kAutoWhiteBalance], 1);
}

TEST_F(Coordinator, SettingsBlockShorterThanTheBlockIsRefusedUntouched)
{
    // A 21-byte buffer that says it holds fewer: neither read into nor applied.
    for (ULONG length : {0u, 1u, 20u}) {
        // The buffer is one byte larger than the block and filled with 0xA5, so any read into it
        // shows in byte 0. If the block were applied, brightness would not stay at its default of
        // 120.
        UCHAR block[colour_setting::kBytes + 1];
        std::memset(block, 0xA5, sizeof(block));
        block[colour_setting::kDirection] = 0;
        EXPECT_FALSE(fbproc().ColorSetting(block, length)) << length;
        EXPECT_EQ(block[0], 0xA5) << "read into a " << length << "-byte buffer";
        block[colour_setting::kDirection] = 1;
        EXPECT_FALSE(fbproc().ColorSetting(block, length)) << length;
        EXPECT_EQ(fbproc().properties[property::kBrightness], 120) << "applied from a " << length << "-byte buffer";
    }
    // A null buffer is refused even when its length covers the whole block.
    EXPECT_FALSE(fbproc().ColorSetting(nullptr, colour_setting::kBytes));
}

TEST_F(Coordinator, ExposureAndFlickerSettings)
{
    // Each step of 50 in exposure adds 3635520 to the target. The same target reaches both the
    // exposure calculator and the shell's luminance balance.
    const struct {
        LONG exposure;
        ULONG target;
    } cases[] = {{0, 3635520}, {50, 7271040}, {100, 10906560}};
    for (const auto& c : cases) {
        fbproc().properties[property::kExposure] = c.exposure;
        EXPECT_EQ(fbproc().SetParameter_Exposure(), 0);
        EXPECT_EQ(control().GetAECal()->GetYSumBalance(), c.target) << c.exposure;
        EXPECT_EQ(fbproc().shell->LuminanceBalanceTarget(), c.target) << c.exposure;
    }
    for (LONG hz : {50, 60}) {
        fbproc().properties[property::kFlickerSetting] = hz;
        fbproc().SetParameter_Advanced_Flicker();
        EXPECT_DOUBLE_EQ(control().GetAECal()->GetExpTime_Unit(), hz * 2.0);
    }
}

TEST_F(Coordinator, StopWithoutARunningStepReturnsAtOnceAndTheNextFrameSignalsIdle)
{
    // Steps are allowed and a frame was processed, but aeBusy is clear, so StopThreadAE has
    // nothing to wait for. The idle event is left for the exposure path to set when it next sees
    // the stop.
    fbproc().frameProcessed = 1;
    fbproc().aeState = kAeStepsAllowed;
    EXPECT_EQ(fbproc().StopThreadAE(), 0);
    EXPECT_EQ(KeReadStateEvent(&fbproc().aeIdleEvent), 0);
    UCHAR tail[12] = {};
    // The first frame tail after the stop takes the stop path: it signals idle, counts that in
    // idleSignalled and never records the tail in aeInput.
    fbproc().SendCommand_IICSensor_Korea(tail);
    EXPECT_NE(KeReadStateEvent(&fbproc().aeIdleEvent), 0);
    EXPECT_EQ(fbproc().idleSignalled, 1u);
    EXPECT_EQ(fbproc().aeInput.tail, nullptr) << "no step after a stop";
}

TEST_F(Coordinator, StopWaitsForARunningStep)
{
    fbproc().frameProcessed = 1;
    fbproc().aeState = kAeStepsAllowed;
    fbproc().aeBusy = 1;  // a step is under way on the exposure thread
    // finished is set before aeBusy is cleared and the event set. A stop that waits for either of
    // them sees it true; one that returns early sees it false.
    std::atomic<bool> finished{false};
    std::thread finisher([&] {
        std::this_thread::sleep_for(100ms);
        finished = true;
        std::atomic_ref<UCHAR>(fbproc().aeBusy).store(0);
        KeSetEvent(&fbproc().aeIdleEvent, 0, FALSE);
    });
    EXPECT_EQ(fbproc().StopThreadAE(), 0);
    EXPECT_TRUE(finished) << "the stop returned while the step was still running";
    finisher.join();
}

// The exposure thread is held right after a step was admitted, while a stop request comes in
// and runs as far as it goes: the stop must either wait for the step or the step must see the
// stop and leave the camera alone.
TEST_F(Coordinator, StepAdmittedAsAStopArrivesNeverRunsAfterTheStopReturned)
{
    struct Window {
        std::atomic<bool> admitted{false};
        std::atomic<bool> stopReturned{false};
    };
    // Static so the captureless hook, which gets only the FBPROC pointer, can reach it. Both flags
    // are reset here because the object outlives the test.
    static Window window;
    window.admitted = false;
    window.stopReturned = false;
    fbproc().frameProcessed = 1;
    fbproc().aeState = kAeStepsAllowed;
    // Runs on the exposure thread once a step is admitted. It waits up to 10 s for the stop
    // request, then up to 300 ms for StopThreadAE to return, which can only happen if the stop
    // does not wait for this step.
    fbproc().admissionHook = [](FBPROC* self) {
        window.admitted = true;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::atomic_ref<ULONG>(self->aeState).load() != kAeStopRequested &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // A stop that does not wait for this step returns now; give it time to.
        const auto grace = std::chrono::steady_clock::now() + 300ms;
        while (!window.stopReturned && std::chrono::steady_clock::now() < grace) std::this_thread::sleep_for(1ms);
    };
    UCHAR tail[12] = {};
    std::thread exposure([&] { fbproc().SendCommand_IICSensor_Korea(tail); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!window.admitted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(window.admitted);
    // If the stop does not wait, it returns while the hook still holds the step, and the step then
    // goes on after the stop; the tail check below catches that.
    EXPECT_EQ(fbproc().StopThreadAE(), STATUS_SUCCESS);
    window.stopReturned = true;
    exposure.join();
    fbproc().admissionHook = nullptr;
    EXPECT_EQ(fbproc().aeInput.tail, nullptr) << "an exposure step ran after the stop returned";
    EXPECT_EQ(fbproc().aeBusy, 0);
    EXPECT_NE(KeReadStateEvent(&fbproc().aeIdleEvent), 0);
}

TEST_F(Coordinator, SnapshotPollTellsButtonEventsFromAnswers)
{
    EXPECT_FALSE(fbproc().Polling_SnapshotStatus()) << "nothing ready";
    // An ordinary answer waiting in the response register is read and is not a button event.
    UCHAR packet[6] = {camera::command::kGetPictureNum, 0, 0, 0, 0, 0};
    // Sends the picture-count request through the command selector so that an ordinary answer
    // waits in the response register. The 50 ms sleep gives the simulated camera time to answer.
    ASSERT_EQ(fbproc().ASIC_Communication(0x03, 6, camera::command::kCommandSelector, packet), 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fbproc().Polling_SnapshotStatus());
    // A pressed button is the case the poll reports; the 10 ms sleep lets the simulated camera
    // post it.
    cam().pressSnapshot();
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fbproc().Polling_SnapshotStatus());
}

}  // namespace
}  // namespace driver_test

namespace driver_test {
namespace {

constexpr const char* kColourKey = still_device::kDriverColourKey;

// Stores one REG_DWORD under the driver's colour key. A failed ASSERT here ends only this helper,
// not the calling test.
void WriteColour(const char* name, ULONG value)
{
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kColourKey, name, REG_DWORD, &value, sizeof(value)),
              STATUS_SUCCESS);
}

TEST_F(Coordinator, ColourValuesComeFromTheRegistryAndAMissingOneStopsTheQuery)
{
    char name[16] = {};
    // The names run S001, V001, A001-A008, E001-E018, C001-C023, R001, 52 in all, and entry counts
    // across prefixes. C001 is entry 28, so entry 30 is C003, and each value is 1000 plus its
    // entry.
    const char* prefixes[] = {"S", "V", "A", "E", "C", "R"};
    const int counts[] = {1, 1, 8, 18, 23, 1};
    int entry = 0;
    for (int p = 0; p < 6; ++p)
        for (int i = 1; i <= counts[p]; ++i, ++entry) {
            std::snprintf(name, sizeof(name), "%s%03d", prefixes[p], i);
            if (entry != 30)  // C003 missing
                WriteColour(name, 1000 + entry);
        }
    // Index 31 is C004, past the missing C003, so -5 shows whether the query went on after the
    // gap.
    fbproc().colorParameters[31] = -5;
    // The query still returns 1 with a value missing; only colourValuesComplete tells the two
    // cases apart.
    EXPECT_EQ(fbproc().ReadColorParameterFromRegistry(), 1);
    EXPECT_EQ(fbproc().colourValuesComplete, 0);
    // C002 at index 29 is the last value before the gap, so it holds 1029.
    EXPECT_EQ(fbproc().colorParameters[29], 1029);
    EXPECT_EQ(fbproc().colorParameters[31], -5) << "entries after the missing value keep their contents";

    // With C003 written every name is present, and a second query fills each index with 1000 plus
    // its position.
    WriteColour("C003", 1030);
    EXPECT_EQ(fbproc().ReadColorParameterFromRegistry(), 1);
    EXPECT_EQ(fbproc().colourValuesComplete, 1);
    for (int i = 0; i < colour::kCount; ++i) EXPECT_EQ(fbproc().colorParameters[i], 1000 + i) << i;
}

TEST_F(Coordinator, ExposureStepWritesTheDiagnosticReportWhenEnabled)
{
    // R001, the last colour value, set to 1 turns the diagnostic report on.
    fbproc().colorParameters[colour::kR001] = 1;
    fbproc().frameProcessed = 1;
    fbproc().aeState = kAeStepsAllowed;
    // A frame tail whose header reports a dark frame: AEW_Y = 0x40 x 128, AE_Y = 0x20 x 512.
    UCHAR tail[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0x20, 0};
    // The step runs on this thread, and aeBusy is back to 0 when the call returns.
    fbproc().SendCommand_IICSensor_Korea(tail);
    EXPECT_EQ(fbproc().aeBusy, 0);
    const tagAETestReport* report = control().GetAETestReportPtr();
    // Each report value is also written as a driver registry value. The ratio is stored scaled by
    // 10000 and cut to an integer, so 1.25 would read back as 12500.
    EXPECT_EQ(ReadDriverValue("AE--Dac_idx"), report->dacIndex);
    EXPECT_EQ(ReadDriverValue("LinePerFrm"), report->LinePerFrm);
    EXPECT_EQ(ReadDriverValue("GetHardWareFrameTime"), static_cast<ULONG>(control().GetHardWareFrameTime()));
    EXPECT_EQ(ReadDriverValue("AE--AdjustRatio"), static_cast<ULONG>(report->adjustRatio * 10000));
    EXPECT_TRUE(ReadDriverValue("AE--GSupdate_Mul_ExpTimeUnit").has_value());
}

}  // namespace
}  // namespace driver_test
