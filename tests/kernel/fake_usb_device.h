// Test double of the USB device backend: descriptors and registers from the test, transfers
// held until the test completes them, port state switchable, every request recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "kernel/usb_backend.h"

namespace kernel::testing {

// Builds a configuration descriptor: interface and endpoint descriptors in order, then
// Finish() fills in wTotalLength.
class ConfigurationBuilder {
public:
    explicit ConfigurationBuilder(std::uint8_t interfaces);
    ConfigurationBuilder& Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t endpoints);
    ConfigurationBuilder& Endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacketSize);
    std::vector<std::uint8_t> Finish();

private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t vendor, std::uint16_t product);

class FakeUsbDevice final : public UsbDeviceBackend {
public:
    struct ControlRecord {
        UsbSetupPacket setup;
        std::vector<std::uint8_t> data;  // OUT data as sent
    };

    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> configurationDescriptor;
    std::map<std::uint16_t, std::uint8_t> registers;  // vendor reads answer from here (wValue = address)

    UsbControlResult controlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                     std::chrono::milliseconds timeout) override;
    UsbResult setConfiguration(std::uint8_t configurationValue) override;
    UsbResult setInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) override;
    bool submit(UsbTransfer& transfer, UsbCompletionSink& sink) override;
    void cancel(UsbTransfer& transfer) override;
    void abortEndpoint(std::uint8_t endpoint) override;
    UsbResult resetEndpoint(std::uint8_t endpoint) override;
    PortStatus portStatus() override;
    UsbResult resetPort() override;
    UsbResult enablePort() override;

    // Completes the oldest transfer pending on the endpoint after fill() has set its data
    // and results; false when none is pending.
    bool CompleteNext(std::uint8_t endpoint, const std::function<void(UsbTransfer&)>& fill);
    int PendingOn(std::uint8_t endpoint);
    // Unplugs: pending transfers end with NoDevice, new ones are refused.
    void Unplug();
    void RefuseAlternate(std::uint8_t alternate);

    std::vector<ControlRecord> Controls();
    std::vector<std::pair<std::uint8_t, std::uint8_t>> InterfaceSelections();
    int Resets(std::uint8_t endpoint);
    std::uint8_t Configuration();

private:
    struct Submitted {
        UsbTransfer* transfer;
        UsbCompletionSink* sink;
    };
    void FinishAll(std::vector<Submitted> finished, UsbResult result);

    std::mutex mutex_;
    std::deque<Submitted> pending_;
    std::vector<ControlRecord> controls_;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> selections_;
    std::map<std::uint8_t, int> endpointResets_;
    std::vector<std::uint8_t> refusedAlternates_;
    std::uint8_t configuration_ = 0;
    bool connected_ = true;
    bool enabled_ = true;
};

}  // namespace kernel::testing
