// Test support: a device context over the USB bus stand-in, with the simulated camera or a test double behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/device_extension.h"
#include "driver/io_irp.h"
#include "driver/usbdev.h"
#include "driver/usbinfo.h"
#include "fake_usb_device.h"
#include "kernel/dispatch_thread.h"
#include "kernel/pool.h"
#include "kernel/usb_bus.h"
#include "registry_sandbox.h"

namespace driver_test {

constexpr std::uint8_t kVideoEndpoint = 0x81;
constexpr std::uint8_t kBulkInEndpoint = 0x82;
constexpr std::uint8_t kBulkOutEndpoint = 0x05;

// The camera's interface shape for the test double: per alternate the five pipes in order.
inline std::vector<std::uint8_t> CameraConfiguration(const std::vector<std::uint16_t>& videoSizes)
{
    kernel::testing::ConfigurationBuilder builder(1);
    for (std::size_t a = 0; a < videoSizes.size(); ++a) {
        builder.Interface(0, static_cast<std::uint8_t>(a), 5)
            .Endpoint(kVideoEndpoint, 1, videoSizes[a])
            .Endpoint(kBulkInEndpoint, 2, 64)
            .Endpoint(0x83, 3, 1)
            .Endpoint(0x84, 1, 16)
            .Endpoint(kBulkOutEndpoint, 2, 64);
    }
    return builder.Finish();
}

inline void LoadCamera(kernel::testing::FakeUsbDevice& device,
                       const std::vector<std::uint16_t>& videoSizes = {0, 128, 512, 1023})
{
    device.deviceDescriptor = kernel::testing::DeviceDescriptor(0x5A56, 0x5053);
    device.configurationDescriptor = CameraConfiguration(videoSizes);
}

// A device context built as the initialize request builds it, released at the end.
class DeviceUnderTest {
public:
    explicit DeviceUnderTest(kernel::UsbDeviceBackend& backend) : bus_(backend)
    {
        UseTemporaryRegistry();
        config_.PhysicalDeviceObject = bus_.PhysicalDeviceObject();
        srb_.CommandData.ConfigInfo = &config_;
        devExt_ = new CDeviceExtension(&srb_);
    }
    ~DeviceUnderTest()
    {
        delete devExt_;
        kernel::WaitForDispatchIdle();
    }
    DeviceUnderTest(const DeviceUnderTest&) = delete;
    DeviceUnderTest& operator=(const DeviceUnderTest&) = delete;

    // Releases the device context now, as unload does, leaving the bus in place.
    void ReleaseContext()
    {
        delete devExt_;
        devExt_ = nullptr;
    }

    CDeviceExtension& ext() { return *devExt_; }
    USBDEV& usb() { return *devExt_->usbdev; }
    USBINFO& info() { return *devExt_->usbinfo; }
    CIoIrp& pools() { return *devExt_->usbdev->ioIrp; }
    kernel::UsbBus& bus() { return bus_; }

    // Streaming alternate, buffers and a prepared ring, as a run does before the pools start.
    void PrepareRun()
    {
        ULONG packetSize = 0;
        ASSERT_EQ(usb().OpenStream(&packetSize), STATUS_SUCCESS);
        ASSERT_EQ(usb().InitStream(packetSize), STATUS_SUCCESS);
        ASSERT_EQ(usb().AllocateUSBBuffer(), 1);
        usb().runSO();
        usb().channelState = kChannelRunning;
        usb().maxFrameBytes = kMaxFrameBytes;
    }

private:
    kernel::UsbBus bus_;
    PORT_CONFIGURATION_INFORMATION config_{};
    HW_STREAM_REQUEST_BLOCK srb_{};
    CDeviceExtension* devExt_;
};

}  // namespace driver_test
