// Recovery of the video stream: reset requests through the worker, glitches, unplugging, the reset limit and D3.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/adapter.h"
#include "driver/aps.h"
#include "driver/device_extension.h"
#include "driver/driver_registry.h"
#include "driver/event_table.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/sm.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "kernel/stream_class_port.h"
#include "kernel/system_thread.h"
#include "kernel/usb_bus.h"
#include "registry_sandbox.h"
#include "sim_backend_support.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;

// Waits for a frame in the ring (bounded); its sequence number, or 0.
ULONG NextFrame(USBDEV& usb)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        LONGLONG time;
        ULONG length, quality, sequence;
        if (usb.FrameBufGet(&time, &length, &quality, &sequence) != nullptr) {
            usb.FrameBufRet();
            if (length > 12) return sequence;
        }
        std::this_thread::sleep_for(2ms);
    }
    return 0;
}

// The whole driver as the stream class loads it, initialized over the simulated camera, with
// the video stream opened on its USB device.
class LoadedDriver : public ::testing::Test {
protected:
    LoadedDriver() : sim(QuietCamera()), counting(sim), bus(counting) {}

    void SetUp() override
    {
        UseTemporaryRegistry();
        pool = kernel::PoolOutstandingAllocations();
        threads = kernel::ActiveSystemThreads();
        driver = kernel::IoCreateDriverObject("camdriver");
        ASSERT_EQ(DriverEntry(driver, nullptr), STATUS_SUCCESS);
        port = kernel::StreamClassPort::Of(driver);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(port->AddDevice(bus.PhysicalDeviceObject()), STATUS_SUCCESS);
        ASSERT_EQ(Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
        ASSERT_NE(g_devExt, nullptr);
        ULONG packetSize = 0;
        ASSERT_EQ(usb().OpenStream(&packetSize), STATUS_SUCCESS);
        ASSERT_EQ(usb().InitStream(packetSize), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        if (port != nullptr) {
            EXPECT_EQ(Adapter(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
            EXPECT_EQ(g_devExt, nullptr);
            kernel::StreamClassPort::Remove(driver);
        }
        if (driver != nullptr) kernel::IoDeleteDriverObject(driver);
        EXPECT_EQ(kernel::ActiveSystemThreads(), threads) << "both threads ended";
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), pool) << "zero outstanding pool allocations";
        g_HWError = 0;
        g_Power_Sleep_Status = 0;
    }

    NTSTATUS Adapter(SRB_COMMAND command, DEVICE_POWER_STATE state = PowerDeviceUnspecified)
    {
        auto request = port->NewDeviceRequest(command);
        if (command == SRB_CHANGE_POWER_STATE) request->srb.CommandData.DeviceState = state;
        port->Send(*request);
        EXPECT_TRUE(request->Wait(10s)) << "adapter request " << command;
        return request->srb.Status;
    }

    // Runs a request through the worker and waits for it: everything the worker did before is
    // visible afterwards. Queue 0 is served after queue 2, so queued reset requests come first.
    static void WorkerRoundTrip()
    {
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.SizeOfThisPacket = sizeof(srb);
        srb.Command = SRB_UNKNOWN_DEVICE_COMMAND;
        KT400_SRB_EXTENSION ext{};
        ext.srb = &srb;
        g_sm->InsertEventSync(&ext, 1);
    }

    // Waits (bounded) until `seen` holds, then for the worker to finish what it was doing.
    // `seen` may only look at what is safe to read from any thread (the camera, the registry).
    template <typename Condition>
    static bool WorkerDoneAfter(Condition seen)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!seen()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        WorkerRoundTrip();
        return true;
    }

    USBDEV& usb() { return *g_devExt->usbdev; }
    camera::SimCamera& cam() { return sim.camera(); }

    kernel::SimUsbBackend sim;
    CountingBackend counting;
    kernel::UsbBus bus;
    DRIVER_OBJECT* driver = nullptr;
    kernel::StreamClassPort* port = nullptr;
    long pool = 0;
    long threads = 0;
};

TEST_F(LoadedDriver, TransferErrorsWhileConnectedAreRecoveredAndFramesFlowAgain)
{
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    ASSERT_NE(NextFrame(usb()), 0u);
    const LONGLONG firstStart = g_devExt->aps->streamStartTime;
    const int requests = counting.vendorRequests();
    // Two whole transfers' worth of packets fail on the bus: both records end in error, the
    // completion routine asks for one reset, and the faults are used up before the restart.
    const std::uint64_t sent = cam().framesSent();
    cam().armFault(camera::Fault::TransferError, 2 * kIsoPacketsPerTransfer);
    // While the packets fail the camera keeps at most one frame; the next goes out only once
    // the restarted transfers have taken that one.
    ASSERT_TRUE(WorkerDoneAfter([&] { return cam().framesSent() >= sent + 2; })) << "the stream never came back";
    EXPECT_NE(g_devExt->aps->streamStartTime, firstStart) << "the worker restarted the stream";
    EXPECT_EQ(usb().resetRequests, 1u);
    EXPECT_EQ(usb().recovering, 0u);
    EXPECT_EQ(usb().unplugged, 0u);
    EXPECT_EQ(g_devExt->GetFailure(), 0);
    EXPECT_EQ(g_devExt->resetCount, 0u) << "a recovery clears the reset count";
    EXPECT_EQ(usb().channelState, kChannelRunning);
    EXPECT_EQ(counting.vendorRequests(), requests) << "a recovery does not program the camera";
    for (int i = 0; i < 3; ++i) EXPECT_NE(NextFrame(usb()), 0u) << "frame " << i << " after the recovery";
}

TEST_F(LoadedDriver, UnpluggedCameraIsGivenUp)
{
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    ASSERT_NE(NextFrame(usb()), 0u);
    cam().unplug();
    ASSERT_TRUE(WorkerDoneAfter([] {
        return ReadDriverValue(still_device::kConnectValueName) ==
               std::optional<std::uint32_t>(still_device::kConnectGone);
    }));
    EXPECT_EQ(usb().unplugged, 1u);
    EXPECT_EQ(g_devExt->GetFailure(), 1);
    EXPECT_EQ(g_HWError, 1u);
    EXPECT_EQ(bus.PendingTransfers(), 0);
}

TEST_F(LoadedDriver, ReturnFromD3ReprogramsTheCameraOnTheNextRead)
{
    ASSERT_EQ(usb().Run(), STATUS_SUCCESS);
    ASSERT_EQ(Adapter(SRB_CHANGE_POWER_STATE, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(g_Power_Sleep_Status, 1u);
    EXPECT_EQ(usb().channelState, kChannelStopped);
    EXPECT_EQ(usb().videoRunning, 0u);
    EXPECT_EQ(bus.PendingTransfers(), 0);

    usb().startFailures = 1;
    ASSERT_EQ(Adapter(SRB_CHANGE_POWER_STATE, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(g_Power_Sleep_Status, 2u) << "the camera was streaming: the next read restarts it";
    EXPECT_EQ(usb().startFailures, 0u);
    const int requests = counting.vendorRequests();
    ASSERT_EQ(usb().g_Run(), STATUS_SUCCESS);
    EXPECT_GT(counting.vendorRequests(), requests) << "the camera was not programmed again";
    EXPECT_EQ(g_Power_Sleep_Status, 0u);
    EXPECT_EQ(usb().videoRunning, 1u);
    EXPECT_NE(NextFrame(usb()), 0u);

    // A camera that was not started wakes up without a restart.
    usb().cameraStarted = 0;
    ASSERT_EQ(Adapter(SRB_CHANGE_POWER_STATE, PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(Adapter(SRB_CHANGE_POWER_STATE, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(g_Power_Sleep_Status, 0u);
}

// The reset handling on the device context alone, the handler called as the worker calls it.
class ResetHandling : public ::testing::Test {
protected:
    ResetHandling() : sim(QuietCamera()), dut(sim) {}
    void TearDown() override { g_HWError = 0; }

    ULONG Reset(ULONG kind)
    {
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.Command = SRB_PRIVATE_RESET;
        srb.HwDeviceExtension = &dut.usb().devExt;
        srb.CommandData.Data = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(kind));
        return HwReset(&srb, nullptr);
    }

    kernel::SimUsbBackend sim;
    DeviceUnderTest dut;
};

TEST_F(ResetHandling, CameraGoneMarksTheDeviceFailedOnlyForTransportResets)
{
    const struct {
        ULONG kind;
        int failure;
    } cases[] = {{kResetKindRecover, 0}, {kResetKindTransport, 1}};
    sim.camera().unplug();
    for (const auto& c : cases) {
        dut.usb().unplugged = 0;
        dut.ext().SetFailure(0);
        ASSERT_TRUE(WriteDriverDword(still_device::kConnectValueName, 0));
        EXPECT_EQ(dut.usb().hwReset(c.kind), STATUS_SUCCESS);
        EXPECT_EQ(dut.ext().GetFailure(), c.failure) << "kind " << c.kind;
        EXPECT_EQ(dut.usb().unplugged, 1u);
        EXPECT_EQ(g_HWError, 1u);
        EXPECT_EQ(ReadDriverValue(still_device::kConnectValueName),
                  std::optional<std::uint32_t>(still_device::kConnectGone));
    }
    // Other kinds do nothing.
    dut.usb().unplugged = 0;
    EXPECT_EQ(dut.usb().hwReset(2), STATUS_SUCCESS);
    EXPECT_EQ(dut.usb().unplugged, 0u);
}

TEST_F(ResetHandling, MoreThanThreeResetsGiveTheDeviceUp)
{
    sim.camera().unplug();
    for (ULONG reset = 1; reset <= kResetLimit + 1; ++reset) {
        ASSERT_TRUE(WriteDriverDword(still_device::kConnectValueName, 0));
        EXPECT_EQ(Reset(kResetKindRecover), SRB_RESULT_DONE);
        const bool handled = reset <= kResetLimit;
        EXPECT_EQ(ReadDriverValue(still_device::kConnectValueName), std::optional<std::uint32_t>(handled ? 100 : 0))
            << "reset " << reset;
        EXPECT_EQ(dut.ext().GetFailure(), handled ? 0 : 1) << "reset " << reset;
    }
}

TEST_F(ResetHandling, GlitchWithNothingStreamingTouchesNothing)
{
    EXPECT_EQ(Reset(kResetKindTransport), SRB_RESULT_DONE);
    EXPECT_EQ(dut.ext().GetFailure(), 0);
    EXPECT_EQ(dut.usb().recovering, 0u);
    EXPECT_EQ(dut.usb().channelState, kChannelStopped);
    EXPECT_EQ(dut.ext().resetCount, 1u) << "only a recovery clears the count";
}

}  // namespace
}  // namespace driver_test
