// Transfer pools against the simulated camera and the test double: start, pause and restore, stop, free.
#include "driver/io_irp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camera/sim_usb_backend.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;

// Camera options for the simulated backend with stored pictures turned off, used by the live pool
// test below.
camera::CameraOptions Quiet()
{
    camera::CameraOptions options;
    options.storedPictures = false;
    return options;
}

// A second StartIoIrps on a pool that is already running returns STATUS_SUCCESS instead of
// STATUS_PENDING, and the endpoint's pending count and the in-flight counter both stay at 2.
TEST(IoIrp, StartingARunningPoolSubmitsNothing)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    DeviceUnderTest dut(device);
    dut.PrepareRun();
    ASSERT_EQ(dut.pools().StartIoIrps(), STATUS_PENDING);
    EXPECT_EQ(device.PendingOn(kVideoEndpoint), 2);
    EXPECT_EQ(ReadShared(dut.pools().videoInFlight), 2);
    EXPECT_EQ(dut.pools().StartIoIrps(), STATUS_SUCCESS);
    EXPECT_EQ(device.PendingOn(kVideoEndpoint), 2);
    EXPECT_EQ(ReadShared(dut.pools().videoInFlight), 2);
    EXPECT_EQ(ReadShared(dut.pools().videoState), kPoolRunning);
    // The state is set to stopped before the abort so that the aborted records are expected to
    // come back and be counted out, not resubmitted; WaitForDispatchIdle lets those completions
    // run before the counter is read.
    WriteShared(dut.pools().videoState, kPoolStopped);
    device.abortEndpoint(kVideoEndpoint);
    kernel::WaitForDispatchIdle();
    EXPECT_EQ(ReadShared(dut.pools().videoInFlight), 0) << "a stopped pool's records come back and are counted out";
}

// With the run prepared but no records submitted, StopIoIrps has nothing to wait for, so it
// returns success without a reset on the video endpoint.
TEST(IoIrp, StoppingWithNothingInFlightReturnsAtOnce)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    DeviceUnderTest dut(device);
    dut.PrepareRun();
    EXPECT_EQ(dut.pools().StopIoIrps(), STATUS_SUCCESS);
    EXPECT_EQ(device.Resets(kVideoEndpoint), 0) << "nothing was waited for, so no wait ran out into a pipe abort";
}

TEST(IoIrp, RunningPoolAgainstTheCameraStopsPromptlyAndPauseThenRestoreResumesWithFreshSubmissions)
{
    kernel::SimUsbBackend backend(Quiet());
    DeviceUnderTest dut(backend);
    dut.PrepareRun();
    ASSERT_EQ(dut.pools().StartIoIrps(), STATUS_PENDING);
    // The sleeps let records complete and be resubmitted several times, so a count of 2 shows
    // steady cycling rather than the first submission.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadShared(dut.pools().videoInFlight), 2) << "the records keep cycling";

    EXPECT_EQ(dut.pools().PauseIoIrps(), 0);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(ReadShared(dut.pools().videoInFlight), 2) << "paused records are resubmitted";
    // saveStateAndStop returns 1 only when it stops the pool, and 0 when a stop is already saved;
    // after it, nothing is in flight on the pool or on the bus.
    ASSERT_EQ(dut.pools().saveStateAndStop(), 1);
    EXPECT_EQ(dut.pools().saveStateAndStop(), 0) << "a stop is already saved";
    EXPECT_EQ(ReadShared(dut.pools().videoInFlight), 0);
    EXPECT_EQ(dut.bus().PendingTransfers(), 0);

    // restoreState leaves the pool paused with stopNesting back at 0, and submits both records
    // again.
    dut.pools().restoreState();
    EXPECT_EQ(ReadShared(dut.pools().videoState), kPoolPaused);
    EXPECT_EQ(dut.pools().stopNesting, 0);
    EXPECT_EQ(ReadShared(dut.pools().videoInFlight), 2) << "the restart submitted both records afresh";
    EXPECT_EQ(dut.bus().PendingTransfers(), 2);

    EXPECT_EQ(dut.pools().StopIoIrps(), STATUS_SUCCESS);
    EXPECT_EQ(dut.bus().PendingTransfers(), 0) << "the camera returned its transfers";
}

TEST(IoIrp, AllocationFailuresAreReportedAndReleaseEverything)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    // The allocation count is taken before the device is built, and the inner scope destroys the
    // device before the count is compared at the end.
    const long before = kernel::PoolOutstandingAllocations();
    {
        DeviceUnderTest dut(device);
        int failures = 0;
        // Each pass arms the pool's failure injection with a different n for exactly one
        // AllocateUSBBuffer call and clears it with 0 straight after, so later allocations are not
        // affected.
        for (long n = 1; n < 40; ++n) {
            kernel::PoolFailAllocation(n);
            const int ok = dut.usb().AllocateUSBBuffer();
            kernel::PoolFailAllocation(0);
            if (!ok) {
                ++failures;
                // After a failed allocation, FreeUSBBuffer_Fail must leave buffersAllocated at 0;
                // it also runs after a success so that each pass starts with nothing allocated.
                dut.usb().FreeUSBBuffer_Fail();
                EXPECT_EQ(dut.usb().buffersAllocated, 0u);
            } else {
                dut.usb().FreeUSBBuffer_Fail();
            }
        }
        // More than 10 of the 39 injected points must reach an allocation that fails, and an
        // allocation with no injection must still succeed afterwards.
        EXPECT_GT(failures, 10);
        EXPECT_EQ(dut.usb().AllocateUSBBuffer(), 1);
    }
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before);
}

}  // namespace
}  // namespace driver_test
