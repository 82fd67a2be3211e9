// Which USB device to take: a vendor:product id or a bus/device number, as a person writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kernel {

struct UsbDeviceId {
    std::uint16_t vendor;
    std::uint16_t product;
    bool operator==(const UsbDeviceId&) const = default;
};

// "VID:PID" (hexadecimal, e.g. "5a56:5053") or "BUS/DEV" (decimal, e.g. "1/7" or "001/007").
struct UsbDeviceSelector {
    std::optional<UsbDeviceId> id;
    std::uint8_t bus = 0;  // with device: the bus/device form
    std::uint8_t device = 0;

    static std::optional<UsbDeviceSelector> Parse(std::string_view text);
    bool byAddress() const { return !id.has_value(); }
    std::string describe() const;
};

// "5a56:5053", the form lsusb and udev rules use.
std::string FormatUsbId(UsbDeviceId id);
// The ids this build knows as the camera (set when building, see CAMDEV_USB_IDS).
std::span<const UsbDeviceId> KnownCameraIds();

}  // namespace kernel
