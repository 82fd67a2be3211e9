// Controller register access and the synchronous requests: wire format, busy control path, failures, port.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camera/sim_usb_backend.h"
#include "driver/still_device_contract.h"
#include "kernel/sync.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Flag values 0x01, 0x00, 0xFF and 0xFE cover bit 0 set and clear, with the other bits both clear
// and set. Only bit 0 may decide the direction. bmRequestType 0x41 is host-to-device, vendor,
// interface recipient, and 0xC1 is the same but device-to-host.
TEST(RegisterAccess, FlagBitZeroSelectsWriteOrReadAndTheWireFormatIsTheVendorRequest)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    device.registers[0x127] = 0x5C;
    DeviceUnderTest dut(device);
    struct Case {
        ULONG flags;
        bool write;
    };
    for (const Case& c : {Case{0x01, true}, Case{0x00, false}, Case{0xFF, true}, Case{0xFE, false}}) {
        SCOPED_TRACE(c.flags);
        UCHAR value = 0x33;
        // Restored on each pass so a read case sees 0x5C even if the write case before it changed
        // the register.
        device.registers[0x127] = 0x5C;
        // The count taken before the call lets the check confirm each call sends exactly one
        // control transfer.
        const auto before = device.Controls().size();
        ASSERT_EQ(dut.usb().ASIC_Communication(c.flags, 1, 0x127, &value), 1);
        const auto controls = device.Controls();
        ASSERT_EQ(controls.size(), before + 1);
        const kernel::UsbSetupPacket& setup = controls.back().setup;
        EXPECT_EQ(setup.bmRequestType, c.write ? 0x41 : 0xC1);
        EXPECT_EQ(setup.bRequest, c.write ? 0x08 : 0x00);
        EXPECT_EQ(setup.wValue, 0x127);
        EXPECT_EQ(setup.wIndex, 0);
        EXPECT_EQ(setup.wLength, 1);
        if (c.write) {
            EXPECT_EQ(controls.back().data, std::vector<std::uint8_t>{0x33});
        } else {
            EXPECT_EQ(value, 0x5C);
        }
    }
}

TEST(RegisterAccess, RequestWhileAnotherIsInFlightWaitsInStepsAndGivesUpAfterFiftyLooks)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    DeviceUnderTest dut(device);
    UCHAR value = 1;
    // Sets the flag by hand as if another request owned the control path. The call may neither
    // send nor take the flag.
    dut.usb().controlBusy = 1;
    const auto controls = device.Controls().size();
    const auto start = Clock::now();
    EXPECT_EQ(dut.usb().USB_Write2ASIC(1, 0x100, &value), 0);
    // 50 looks 3 ms apart give at least 150 ms before giving up.
    EXPECT_GE(Clock::now() - start, 150ms) << "50 looks 3 ms apart";
    EXPECT_EQ(device.Controls().size(), controls) << "nothing was sent";
    EXPECT_EQ(dut.usb().controlBusy, 1) << "the flag stays with its owner";

    // The owner finishes while the second request waits: it goes out then.
    std::thread owner([&] {
        std::this_thread::sleep_for(30ms);
        // Cleared after about 30 ms, roughly ten looks into the 150 ms budget, so the waiting
        // write sends.
        InterlockedExchange(&dut.usb().controlBusy, 0);
    });
    EXPECT_EQ(dut.usb().USB_Write2ASIC(1, 0x100, &value), 1);
    owner.join();
    EXPECT_EQ(device.Controls().size(), controls + 1);
    // After sending, the write releases the flag again.
    EXPECT_EQ(dut.usb().controlBusy, 0);
}

// Three threads each write 20 values to their own register, 0x100 + t. All 60 writes must report
// success while sharing the one control path.
TEST(RegisterAccess, ConcurrentRequestsOfSeveralThreadsAllGoOutOneAtATime)
{
    camera::CameraOptions options;
    options.storedPictures = false;
    kernel::SimUsbBackend backend(options);
    DeviceUnderTest dut(backend);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                UCHAR value = static_cast<UCHAR>(t * 20 + i);
                ok += dut.usb().USB_Write2ASIC(1, 0x100 + static_cast<ULONG>(t), &value);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(ok, 60);
    // Register 0x102 is thread 2's, whose last value is 2 * 20 + 19 = 59. Holding it shows that
    // thread's final write landed last.
    EXPECT_EQ(backend.camera().controllerRegister(0x102), 59);
}

TEST(RegisterAccess, FailedRequestReportsTheCameraGone)
{
    camera::CameraOptions options;
    options.storedPictures = false;
    kernel::SimUsbBackend backend(options);
    DeviceUnderTest dut(backend);
    UCHAR value = 0;
    // Baseline read while connected: it succeeds and the connect value is not yet Gone.
    ASSERT_EQ(dut.usb().USB_Read2ASIC(1, 0x127, &value), 1);
    EXPECT_NE(ReadDriverValue(still_device::kConnectValueName),
              std::optional<std::uint32_t>(still_device::kConnectGone));
    backend.camera().unplug();
    dut.usb().errorWord = 0;
    EXPECT_EQ(dut.usb().USB_Read2ASIC(1, 0x127, &value), 0);
    EXPECT_EQ(ReadDriverValue(still_device::kConnectValueName),
              std::optional<std::uint32_t>(still_device::kConnectGone));
    EXPECT_EQ(dut.usb().errorWord & kErrorRequestFailed, kErrorRequestFailed);
    // Even the failed read hands the control path back.
    EXPECT_EQ(dut.usb().controlBusy, 0);
}

TEST(UsbRequests, PortStatusPipeRequestsAndPortReset)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    DeviceUnderTest dut(device);
    ULONG status = 0xFF;
    ASSERT_EQ(dut.usb().hwgetPortStatus(&status), STATUS_SUCCESS);
    EXPECT_EQ(status, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
    EXPECT_EQ(dut.usb().hwenablePort(), STATUS_SUCCESS);
    EXPECT_EQ(dut.usb().hwpipeAbortReset(0), STATUS_SUCCESS);
    // Each abort-reset call resets exactly one endpoint: the plain call the video endpoint, the
    // BulkRead call the bulk-in endpoint.
    EXPECT_EQ(device.Resets(kVideoEndpoint), 1);
    EXPECT_EQ(dut.usb().hwpipeAbortReset_BulkRead(0), STATUS_SUCCESS);
    EXPECT_EQ(device.Resets(kBulkInEndpoint), 1);
    // Set beforehand so the check shows the port reset clears the error word.
    dut.usb().errorWord = kErrorRequestFailed;
    EXPECT_EQ(dut.usb().USB_ResetPort(), STATUS_SUCCESS);
    EXPECT_EQ(dut.usb().errorWord, 0u);
    device.Unplug();
    status = 0xFF;
    dut.usb().hwgetPortStatus(&status);
    // The status call's result is not checked after the unplug; only the connected bit matters.
    EXPECT_EQ(status & USBD_PORT_CONNECTED, 0u) << "a disconnected port reports bit 1 clear";
}

TEST(UsbRequests, MissingRequestBlockOrPacketFailsWithoutSending)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    DeviceUnderTest dut(device);
    // With this buffer freed, the register read below returns 0 and sends nothing.
    dut.usb().FreeWriteBuf();
    UCHAR value = 0;
    const auto controls = device.Controls().size();
    EXPECT_EQ(dut.usb().USB_Read2ASIC(1, 0x127, &value), 0);
    // The abort reset fails on its first pool allocation and the port-status request on its
    // second. Both report STATUS_INSUFFICIENT_RESOURCES. Zero switches the failure off again.
    kernel::PoolFailAllocation(1);
    EXPECT_EQ(dut.usb().hwpipeAbortReset(0), STATUS_INSUFFICIENT_RESOURCES);
    kernel::PoolFailAllocation(2);
    ULONG status = 0;
    EXPECT_EQ(dut.usb().hwgetPortStatus(&status), STATUS_INSUFFICIENT_RESOURCES);
    kernel::PoolFailAllocation(0);
    EXPECT_EQ(dut.usb().errorWord & kErrorNoRequestPacket, kErrorNoRequestPacket);
    // None of the three failed requests reached the device as a control transfer.
    EXPECT_EQ(device.Controls().size(), controls);
}

}  // namespace
}  // namespace driver_test
