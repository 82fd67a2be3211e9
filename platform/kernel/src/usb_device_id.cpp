// Parsing and printing of USB device selectors.
#include "kernel/usb_device_id.h"

#include <charconv>
#include <cstdio>

#include "known_usb_ids.h"

namespace kernel {
namespace {

// Upper bound on the number of ports in a "bus-port.port" path.
constexpr std::size_t kMaxPortDepth = 7;

// Accepts at most four characters, so FFFF in hex or 9999 in decimal, before the limit check.
// from_chars must consume the whole text: "0x46" stops at the x and is rejected, and a sign is
// never accepted.
template <typename T>
std::optional<T> Number(std::string_view text, int base, unsigned limit)
{
    unsigned value = 0;
    if (text.empty() || text.size() > 4) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || value > limit) return std::nullopt;
    return static_cast<T>(value);
}

}  // namespace

// Tried in order: "vendor:product" in hex such as "046d:0825", "bus/device" in decimal such as
// "1/4", then "bus-port.port" such as "2-1.3". Any text containing a colon is only read as an ID.
std::optional<UsbDeviceSelector> UsbDeviceSelector::Parse(std::string_view text)
{
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        const auto vendor = Number<std::uint16_t>(text.substr(0, colon), 16, 0xFFFF);
        const auto product = Number<std::uint16_t>(text.substr(colon + 1), 16, 0xFFFF);
        if (!vendor || !product) return std::nullopt;
        UsbDeviceSelector selector;
        selector.id = UsbDeviceId{*vendor, *product};
        return selector;
    }
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        // Bus numbers start at 1; device addresses are 1..127.
        const auto bus = Number<std::uint8_t>(text.substr(0, slash), 10, 255);
        const auto device = Number<std::uint8_t>(text.substr(slash + 1), 10, 127);
        // Zero is rejected for both the bus and the device address.
        if (!bus || !device || *bus == 0 || *device == 0) return std::nullopt;
        UsbDeviceSelector selector;
        selector.bus = *bus;
        selector.device = *device;
        return selector;
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        // A hub chain is at most seven deep; port numbers start at 1.
        const auto bus = Number<std::uint8_t>(text.substr(0, dash), 10, 255);
        if (!bus || *bus == 0) return std::nullopt;
        UsbDeviceSelector selector;
        selector.bus = *bus;
        std::string_view rest = text.substr(dash + 1);
        while (true) {
            const auto dot = rest.find('.');
            const auto port = Number<std::uint8_t>(rest.substr(0, dot), 10, 255);
            // An empty segment, such as in "2-1..3", fails Number's empty check; an eighth port
            // fails the depth check.
            if (!port || *port == 0 || selector.ports.size() == kMaxPortDepth) return std::nullopt;
            selector.ports.push_back(*port);
            if (dot == std::string_view::npos) break;
            rest = rest.substr(dot + 1);
        }
        return selector;
    }
    return std::nullopt;
}

// An ID takes precedence over a port path, and the bus/device form is the fallback, printed
// zero-padded, for example "USB device 001/004".
std::string UsbDeviceSelector::describe() const
{
    // Appended piece by piece: GCC 12 at -O3 misreads a literal prepended to a temporary string
    // as an overlapping copy (-Wrestrict).
    if (id) return std::string("USB device ").append(FormatUsbId(*id));
    if (byPort()) {
        std::string path = "USB port ";
        path += std::to_string(bus);
        path += '-';
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (i > 0) path += '.';
            path += std::to_string(ports[i]);
        }
        return path;
    }
    // The longest text, "USB device 255/255", is 18 characters plus the terminator.
    char text[32];
    std::snprintf(text, sizeof(text), "USB device %03u/%03u", bus, device);
    return text;
}

std::string FormatUsbId(UsbDeviceId id)
{
    // "xxxx:xxxx" is 9 characters plus the terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%04x:%04x", id.vendor, id.product);
    return text;
}

std::span<const UsbDeviceId> KnownCameraIds()
{
    return kKnownCameraIds;
}

}  // namespace kernel
