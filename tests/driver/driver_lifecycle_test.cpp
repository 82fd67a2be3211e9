// The device lifecycle as the stream class drives it: initialize, a reset request from the transport, uninitialize.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/adapter.h"
#include "driver/device_extension.h"
#include "driver/globals.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "camera/sim_usb_backend.h"
#include "kernel/stream_class_port.h"
#include "kernel/system_thread.h"
#include "kernel/usb_bus.h"
#include "registry_sandbox.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;

// Drives the lifecycle through the StreamClassPort that DriverEntry registers, with the simulated
// camera on a USB bus. It then checks that pool allocations and system threads are back at their
// baselines.
class DriverLifecycle : public ::testing::Test {
protected:
    void Run(camera::CameraOptions options, NTSTATUS expected)
    {
        UseTemporaryRegistry();
        options.storedPictures = false;
        kernel::SimUsbBackend backend(options);
        kernel::UsbBus bus(backend);
        const long pool = kernel::PoolOutstandingAllocations();
        // Counted before DriverEntry, so the final check covers every system thread the driver
        // starts.
        const long threads = kernel::ActiveSystemThreads();
        DRIVER_OBJECT* driver = kernel::IoCreateDriverObject("camdriver");
        ASSERT_EQ(DriverEntry(driver, nullptr), STATUS_SUCCESS);
        kernel::StreamClassPort* port = kernel::StreamClassPort::Of(driver);
        ASSERT_NE(port, nullptr);
        // AddDevice binds the port to the bus's physical device object, which later initialize
        // requests refer to.
        ASSERT_EQ(port->AddDevice(bus.PhysicalDeviceObject()), STATUS_SUCCESS);

        EXPECT_EQ(Adapter(*port, SRB_INITIALIZE_DEVICE), expected);
        ASSERT_NE(g_devExt, nullptr);
        if (NT_SUCCESS(expected)) {
            EXPECT_EQ(g_state, kStateInitialized);
            EXPECT_TRUE(backend.camera().configured());
            // A transport error's reset request goes through the worker and is freed there.
            g_devExt->usbdev->InsertHwReset(kResetKindTransport);
        }
        // Uninitialize succeeds whether or not initialize did, and afterwards neither g_devExt nor
        // g_sm remains.
        EXPECT_EQ(Adapter(*port, SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
        EXPECT_EQ(g_devExt, nullptr);
        EXPECT_EQ(g_sm, nullptr);
        if (NT_SUCCESS(expected)) {
            EXPECT_EQ(ReadDriverValue(still_device::kConnectValueName),
                      std::optional<std::uint32_t>(still_device::kConnectGone));
        }
        kernel::StreamClassPort::Remove(driver);
        kernel::IoDeleteDriverObject(driver);
        EXPECT_EQ(kernel::ActiveSystemThreads(), threads) << "both threads ended";
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), pool) << "zero outstanding pool allocations";
        g_HWError = 0;
    }

    // Sends one device request through the port and waits up to 10 seconds for it. A timeout fails
    // the test, but the SRB status is still returned.
    static NTSTATUS Adapter(kernel::StreamClassPort& port, SRB_COMMAND command)
    {
        auto request = port.NewDeviceRequest(command);
        port.Send(*request);
        EXPECT_TRUE(request->Wait(10s)) << "adapter request " << command;
        return request->srb.Status;
    }
};

TEST_F(DriverLifecycle, InitializeAndUninitializeReleaseEverything)
{
    Run({}, STATUS_SUCCESS);
}

// The refused alternate makes initialize fail with STATUS_NO_SUCH_DEVICE. The context still
// exists, and the later uninitialize must free it.
TEST_F(DriverLifecycle, FailedInitializeIsReleasedByTheLaterUninitialize)
{
    camera::CameraOptions options;
    options.refusedAlternate = 0;
    Run(options, STATUS_NO_SUCH_DEVICE);
}

}  // namespace
}  // namespace driver_test
