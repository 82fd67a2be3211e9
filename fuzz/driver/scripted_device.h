// A USB device for the driver's fuzz targets: fixed camera descriptors (or the fuzzer's own), and
// every vendor reply (its result, length and bytes) taken from the fuzzer's input.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "fuzz_input.h"
#include "kernel/usb_backend.h"

namespace fuzz {

// The camera's device descriptor: the vendor and product the driver serves, one configuration.
inline std::vector<std::uint8_t> CameraDeviceDescriptor()
{
    return {18, 1, 0x10, 0x01, 0, 0, 0, 8, 0x56, 0x5A, 0x53, 0x50, 0x00, 0x01, 0, 0, 0, 1};
}

// The camera's configuration: interface 0, one alternate per video packet size, five pipes each.
inline std::vector<std::uint8_t> CameraConfiguration()
{
    const std::uint16_t videoSizes[] = {0, 128, 512, 1023};
    std::vector<std::uint8_t> c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    auto endpoint = [&c](std::uint8_t address, std::uint8_t type, std::uint16_t size) {
        c.insert(c.end(),
                 {7, 5, address, type, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 1});
    };
    for (std::uint8_t a = 0; a < 4; ++a) {
        c.insert(c.end(), {9, 4, 0, a, 5, 0xFF, 0, 0, 0});
        endpoint(0x81, 1, videoSizes[a]);
        endpoint(0x82, 2, 64);
        endpoint(0x83, 3, 1);
        endpoint(0x84, 1, 16);
        endpoint(0x05, 2, 64);
    }
    c[2] = static_cast<std::uint8_t>(c.size());
    c[3] = static_cast<std::uint8_t>(c.size() >> 8);
    return c;
}

class ScriptedDevice final : public kernel::UsbDeviceBackend {
public:
    std::vector<std::uint8_t> deviceDescriptor = CameraDeviceDescriptor();
    std::vector<std::uint8_t> configurationDescriptor = CameraConfiguration();
    Input* replies = nullptr;  // vendor IN replies; none: every vendor request fails

    kernel::UsbControlResult controlTransfer(const kernel::UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                             std::chrono::milliseconds) override
    {
        std::lock_guard lock(mutex_);
        if (setup.bmRequestType == 0x80 && setup.bRequest == 6) {
            const auto& descriptor = (setup.wValue >> 8) == 1 ? deviceDescriptor : configurationDescriptor;
            const std::size_t n = std::min(descriptor.size(), data.size());
            std::copy_n(descriptor.begin(), n, data.begin());
            return {kernel::UsbResult::Ok, static_cast<std::uint32_t>(n)};
        }
        if (replies == nullptr || replies->Empty()) return {kernel::UsbResult::Stall, 0};
        const std::uint8_t kind = replies->Byte();
        if ((kind & 0x0F) == 0) return {kernel::UsbResult::Stall, 0};
        if ((setup.bmRequestType & kernel::kUsbDirectionIn) == 0) {
            return {kernel::UsbResult::Ok, static_cast<std::uint32_t>(data.size())};
        }
        // A device may answer with fewer bytes than asked for.
        const std::size_t n = (kind & 0x10) != 0 ? replies->Byte() % (data.size() + 1) : data.size();
        replies->Bytes(data.data(), n);
        return {kernel::UsbResult::Ok, static_cast<std::uint32_t>(n)};
    }
    kernel::UsbResult setConfiguration(std::uint8_t) override { return kernel::UsbResult::Ok; }
    kernel::UsbResult setInterface(std::uint8_t, std::uint8_t) override { return kernel::UsbResult::Ok; }
    bool submit(kernel::UsbTransfer&, kernel::UsbCompletionSink&) override { return false; }
    void cancel(kernel::UsbTransfer&) override {}
    void abortEndpoint(std::uint8_t) override {}
    kernel::UsbResult resetEndpoint(std::uint8_t) override { return kernel::UsbResult::Ok; }
    PortStatus portStatus() override { return {true, true}; }
    kernel::UsbResult resetPort() override { return kernel::UsbResult::Ok; }
    kernel::UsbResult enablePort() override { return kernel::UsbResult::Ok; }

private:
    std::mutex mutex_;
};

}  // namespace fuzz
