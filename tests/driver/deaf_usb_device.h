// Test support: a device that ignores cancel and abort, so its transfers come back only when the test says.
#pragma once

#include "fake_usb_device.h"

namespace driver_test {

// Wraps a FakeUsbDevice and forwards every backend call to it except cancel and abortEndpoint,
// which only add to a count. A transfer submitted through this wrapper therefore stays pending
// until the test completes it on the inner fake.
class DeafUsbDevice final : public kernel::UsbDeviceBackend {
public:
    explicit DeafUsbDevice(kernel::testing::FakeUsbDevice& inner) : inner_(inner) {}

    kernel::UsbControlResult controlTransfer(const kernel::UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                             std::chrono::milliseconds timeout) override
    {
        return inner_.controlTransfer(setup, data, timeout);
    }
    kernel::UsbResult setConfiguration(std::uint8_t value) override { return inner_.setConfiguration(value); }
    kernel::UsbResult setInterface(std::uint8_t number, std::uint8_t alternate) override
    {
        return inner_.setInterface(number, alternate);
    }
    bool submit(kernel::UsbTransfer& transfer, kernel::UsbCompletionSink& sink) override
    {
        return inner_.submit(transfer, sink);
    }
    // Nothing is passed to the inner device, so the transfer stays pending and this call never
    // reaches its completion sink.
    void cancel(kernel::UsbTransfer&) override { ++ignored; }
    void abortEndpoint(std::uint8_t) override { ++ignored; }
    kernel::UsbResult resetEndpoint(std::uint8_t endpoint) override { return inner_.resetEndpoint(endpoint); }
    PortStatus portStatus() override { return inner_.portStatus(); }
    kernel::UsbResult resetPort() override { return inner_.resetPort(); }
    kernel::UsbResult enablePort() override { return inner_.enablePort(); }

    // Public, so a test can read how many cancels and aborts the code under test asked for. Both
    // kinds add to this one count.
    int ignored = 0;  // cancels and aborts that were asked for

private:
    // Held by reference, so the inner fake must outlive this wrapper.
    kernel::testing::FakeUsbDevice& inner_;
};

}  // namespace driver_test
