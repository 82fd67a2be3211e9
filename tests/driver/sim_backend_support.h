// Test support around the simulated camera: a camera without stored pictures, and a counter of the vendor requests reaching it.
#pragma once

#include <atomic>

#include "camera/sim_usb_backend.h"

namespace driver_test {

// The camera as the streaming tests want it: no stored pictures to wait for.
inline camera::CameraOptions QuietCamera()
{
    camera::CameraOptions options;
    options.storedPictures = false;
    return options;
}

// The simulated camera, counting the vendor requests (the controller register traffic) that reach it.
class CountingBackend final : public kernel::UsbDeviceBackend {
public:
    explicit CountingBackend(kernel::SimUsbBackend& inner) : inner_(inner) {}

    int vendorRequests() const { return vendor_.load(); }

    kernel::UsbControlResult controlTransfer(const kernel::UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                             std::chrono::milliseconds timeout) override
    {
        if ((setup.bmRequestType & 0x60) == 0x40) ++vendor_;
        return inner_.controlTransfer(setup, data, timeout);
    }
    kernel::UsbResult setConfiguration(std::uint8_t value) override { return inner_.setConfiguration(value); }
    kernel::UsbResult setInterface(std::uint8_t interface, std::uint8_t alternate) override
    {
        return inner_.setInterface(interface, alternate);
    }
    bool submit(kernel::UsbTransfer& transfer, kernel::UsbCompletionSink& sink) override
    {
        return inner_.submit(transfer, sink);
    }
    void cancel(kernel::UsbTransfer& transfer) override { inner_.cancel(transfer); }
    void abortEndpoint(std::uint8_t endpoint) override { inner_.abortEndpoint(endpoint); }
    kernel::UsbResult resetEndpoint(std::uint8_t endpoint) override { return inner_.resetEndpoint(endpoint); }
    PortStatus portStatus() override { return inner_.portStatus(); }
    kernel::UsbResult resetPort() override { return inner_.resetPort(); }
    kernel::UsbResult enablePort() override { return inner_.enablePort(); }

private:
    kernel::SimUsbBackend& inner_;
    std::atomic<int> vendor_{0};
};

}  // namespace driver_test
