// Run, stop and pause of the video stream against the simulated camera: programming, restarts and failures.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/aps.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "camera/sim_usb_backend.h"
#include "driver/still_device_contract.h"
#include "sim_backend_support.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;

// A stream opened on the device context as the open handler opens it, ready for Run.
class StreamRun : public ::testing::Test {
protected:
    StreamRun() : sim(QuietCamera()), counting(sim), dut(counting) {}

    void SetUp() override
    {
        ULONG packetSize = 0;
        ASSERT_EQ(usb().OpenStream(&packetSize), STATUS_SUCCESS);
        ASSERT_EQ(usb().InitStream(packetSize), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        // As the close handler does before the context goes: no record may still be out.
        usb().hwStopChannel();
        g_Power_Sleep_Status = 0;
        g_HWError = 0;
    }

    USBDEV& usb() { return dut.usb(); }
    camera::SimCamera& cam() { return sim.camera(); }

    // A frame arrives in the ring within a bounded time; its sequence number, or 0.
    ULONG NextFrame()
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            LONGLONG time;
            ULONG length, quality, sequence;
            if (usb().FrameBufGet(&time, &length, &quality, &sequence) != nullptr) {
                usb().FrameBufRet();
                if (length > 12) return sequence;
            }
            std::this_thread::sleep_for(2ms);
        }
        return 0;
    }

    kernel::SimUsbBackend sim;
    CountingBackend counting;
    DeviceUnderTest dut;
};

TEST_F(StreamRun, FirstRunProgramsTheCameraAndFramesFlow)
{
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    // The controller and the sensor get their settling pauses.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    EXPECT_TRUE(cam().pcCameraMode());
    EXPECT_TRUE(cam().streaming());
    // Statistics window of 640 x 480 written by the controller set-up.
    EXPECT_EQ(cam().controllerRegister(0x12C), 0x02);
    EXPECT_EQ(cam().controllerRegister(0x12D), 0x03);
    EXPECT_EQ(cam().controllerRegister(0x12E), 0x0F);
    EXPECT_EQ(cam().controllerRegister(0x12F), 0x0C);
    // Compressed video: the clock divider that the compression mode chooses for 640 x 480.
    EXPECT_EQ(cam().sensorRegister(0x02), 10);
    EXPECT_EQ(usb().cameraInitialised, 1u);

    EXPECT_EQ(usb().channelState, kChannelRunning);
    EXPECT_EQ(usb().cameraStarted, 1u);
    EXPECT_EQ(usb().runDoneThisOpen, 1u);
    EXPECT_EQ(usb().videoRunning, 1u);
    EXPECT_EQ(usb().busy, 0u);
    EXPECT_EQ(ReadDriverValue(still_device::kVideoRunningValueName), std::optional<std::uint32_t>(1));
    EXPECT_NE(dut.ext().aps->streamStartTime, 0);
    EXPECT_EQ(dut.ext().aps->framesDelivered, 0u);
    EXPECT_EQ(dut.ext().fbproc->aeState, kAeStepsAllowed) << "exposure steps follow the frames";
    EXPECT_NE(NextFrame(), 0u);
}

TEST_F(StreamRun, SecondRunWhileStreamingStartsNothingNew)
{
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    ASSERT_NE(NextFrame(), 0u);
    const int requests = counting.vendorRequests();
    const LONGLONG started = dut.ext().aps->streamStartTime;
    const ULONG before = NextFrame();
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    EXPECT_EQ(counting.vendorRequests(), requests) << "the camera was programmed again";
    EXPECT_EQ(ReadShared(dut.pools().videoInFlight), kIsoRecords);
    EXPECT_EQ(dut.ext().aps->streamStartTime, started);
    // The ring went on: frame numbers keep counting up.
    EXPECT_GT(NextFrame(), before);
}

TEST_F(StreamRun, RunAfterPauseOrStopRestartsWithoutProgramming)
{
    for (auto halt : {&USBDEV::Pause, &USBDEV::Stop}) {
        ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
        ASSERT_NE(NextFrame(), 0u);
        ASSERT_EQ((usb().*halt)(), STATUS_SUCCESS);
        EXPECT_NE(usb().channelState, kChannelRunning);
        if (halt == &USBDEV::Stop) {
            EXPECT_EQ(dut.ext().fbproc->aeState, kAeStopRequested);
        }
        // Nothing left at the bus that could still be assembling into the ring.
        EXPECT_EQ(dut.bus().PendingTransfers(), 0);
        const int requests = counting.vendorRequests();
        ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
        EXPECT_EQ(counting.vendorRequests(), requests);
        EXPECT_EQ(usb().channelState, kChannelRunning);
        EXPECT_EQ(dut.ext().fbproc->aeState, kAeStepsAllowed) << "the restart lets exposure steps run again";
        EXPECT_TRUE(cam().streaming());
        EXPECT_NE(NextFrame(), 0u);
    }
}

TEST_F(StreamRun, StopWhileSleepingLeavesTheCameraAlone)
{
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    const int requests = counting.vendorRequests();
    g_Power_Sleep_Status = 1;
    usb().runDoneThisOpen = 0;  // even at stream close
    EXPECT_EQ(usb().Stop(), STATUS_SUCCESS);
    EXPECT_EQ(counting.vendorRequests(), requests);
    EXPECT_TRUE(cam().streaming());
    EXPECT_EQ(usb().cameraStarted, 1u);
    EXPECT_EQ(ReadShared(dut.pools().videoState), kPoolRunning);
    EXPECT_EQ(usb().videoRunning, 0u);
    EXPECT_EQ(usb().busy, 0u);
}

TEST_F(StreamRun, StopTakesTheCameraOutOfStreamingOnlyAtStreamClose)
{
    const struct {
        bool atClose;
        bool streamingAfter;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
        ASSERT_TRUE(cam().streaming());
        if (c.atClose) usb().runDoneThisOpen = 0;  // the close handler clears it before stopping
        EXPECT_EQ(usb().Stop(), STATUS_SUCCESS);
        EXPECT_EQ(cam().streaming(), c.streamingAfter) << "at close: " << c.atClose;
        EXPECT_EQ(usb().cameraStarted, c.streamingAfter ? 1u : 0u);
        EXPECT_EQ(usb().channelState, kChannelStopped);
        EXPECT_EQ(dut.bus().PendingTransfers(), 0);
    }
}

TEST_F(StreamRun, StopAtCloseWithTheCameraGoneFails)
{
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    cam().unplug();
    usb().runDoneThisOpen = 0;
    EXPECT_EQ(usb().Stop(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(usb().cameraStarted, 1u);
    EXPECT_EQ(usb().busy, 0u);
    EXPECT_EQ(usb().channelState, kChannelStopped);
}

TEST_F(StreamRun, FailedProgrammingLeavesTheChannelStoppedAndTheNextRunProgramsAgain)
{
    // The camera takes the mode command but never answers it.
    cam().armFault(camera::Fault::NoResponse);
    EXPECT_EQ(usb().Run(), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(usb().channelState, kChannelStopped);
    EXPECT_EQ(usb().busy, 0u);
    EXPECT_EQ(usb().runDoneThisOpen, 0u);
    EXPECT_EQ(usb().cameraStarted, 0u);
    EXPECT_EQ(usb().videoRunning, 0u);
    EXPECT_EQ(dut.bus().PendingTransfers(), 0);

    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    EXPECT_TRUE(cam().streaming());
    EXPECT_NE(NextFrame(), 0u);
}

TEST_F(StreamRun, FailedChannelStartIsRetriedOnceAfterAPortReset)
{
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    ASSERT_EQ(usb().Stop(), STATUS_SUCCESS);
    // The hub disabled the port: the first start is refused, the port reset brings it back.
    sim.disablePort();
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    EXPECT_EQ(usb().startFailures, 1u);
    EXPECT_EQ(usb().totalStartFailures, 1u);
    EXPECT_NE(NextFrame(), 0u);

    // The count stays until the device returns from D3: the next refused start gives up.
    ASSERT_EQ(usb().Stop(), STATUS_SUCCESS);
    sim.disablePort();
    EXPECT_EQ(usb().Run(), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(usb().startFailures, 2u);
    EXPECT_EQ(usb().channelState, kChannelStopped);
    EXPECT_EQ(usb().busy, 0u);
    EXPECT_EQ(usb().videoRunning, 0u);
}

TEST_F(StreamRun, AllocationFailureLeavesNothingAllocated)
{
    const long baseline = kernel::PoolOutstandingAllocations();
    const long before = kernel::PoolStats().totalAllocations;
    ASSERT_EQ(usb().AllocateUSBBuffer(), 1);
    const long bufferAllocations = kernel::PoolStats().totalAllocations - before;
    usb().FreeUSBBuffer_Fail();
    ASSERT_EQ(kernel::PoolOutstandingAllocations(), baseline);
    ASSERT_GT(bufferAllocations, 10);

    for (long n = 1; n <= bufferAllocations; ++n) {
        kernel::PoolFailAllocation(n);
        const NTSTATUS status = usb().Run();
        kernel::PoolFailAllocation(0);
        if (status == STATUS_SUCCESS) {
            // A failure the buffers do without (settings from defaults, a one-slot ring): start over.
            ASSERT_EQ(usb().Stop(), STATUS_SUCCESS);
            usb().FreeUSBBuffer_Fail();
            usb().runDoneThisOpen = 0;
            continue;
        }
        EXPECT_EQ(status, STATUS_IO_DEVICE_ERROR) << "allocation " << n;
        EXPECT_EQ(usb().buffersAllocated, 0u) << "allocation " << n;
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), baseline) << "allocation " << n;
        EXPECT_EQ(usb().channelState, kChannelStopped);
        EXPECT_EQ(usb().busy, 0u);
    }
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    EXPECT_NE(NextFrame(), 0u);
}

}  // namespace
}  // namespace driver_test
