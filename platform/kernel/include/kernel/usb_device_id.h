// Which USB device to take: a vendor:product id or a bus/device number, as a person writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kernel {

struct UsbDeviceId {
    std::uint16_t vendor;
    std::uint16_t product;
    bool operator==(const UsbDeviceId&) const = default;
};

// "VID:PID" (hexadecimal, e.g. "5a56:5053"), "BUS/DEV" (decimal, e.g. "1/7" or "001/007"), or
// the port path "BUS-PORT[.PORT...]" as the kernel names the device (e.g. "1-1.2"), which stays
// the same when the camera is plugged into the same port again.
struct UsbDeviceSelector {
    std::optional<UsbDeviceId> id;
    std::uint8_t bus = 0;  // with device: the bus/device form; with ports: the port path
    std::uint8_t device = 0;
    std::vector<std::uint8_t> ports;

    static std::optional<UsbDeviceSelector> Parse(std::string_view text);
    // Chosen by where it is (bus/device or port path) rather than by its id.
    bool byAddress() const { return !id.has_value(); }
    bool byPort() const { return !ports.empty(); }
    std::string describe() const;
};

// "5a56:5053", the form lsusb and udev rules use.
std::string FormatUsbId(UsbDeviceId id);
// The ids this build knows as the camera (set when building, see CAMDEV_USB_IDS).
std::span<const UsbDeviceId> KnownCameraIds();

}  // namespace kernel
