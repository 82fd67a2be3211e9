// Wire-level USB records the simulated camera speaks: setup packet, transfer results, endpoint addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace camera {

enum class UsbStatus {
    Ok,
    Stall,     // the endpoint answered with a STALL handshake
    Error,     // CRC, bit-stuffing or time-out error on the bus
    NoDevice,  // nothing is connected to the port
};

struct TransferResult {
    UsbStatus status = UsbStatus::Ok;
    std::size_t length = 0;  // bytes moved
    bool ok() const { return status == UsbStatus::Ok; }
};

// The 8-byte setup packet of a control transfer.
struct SetupPacket {
    static constexpr std::size_t kSize = 8;
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    static SetupPacket parse(std::span<const std::uint8_t, kSize> bytes)
    {
        return {bytes[0], bytes[1], static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8),
                static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8),
                static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8)};
    }
    bool deviceToHost() const { return (requestType & 0x80) != 0; }
};

// Endpoint addresses of interface 0, in the order of its five pipes.
namespace endpoint {
inline constexpr std::uint8_t kVideoIso = 0x81;
inline constexpr std::uint8_t kBulkIn = 0x82;
inline constexpr std::uint8_t kInterruptIn = 0x83;
inline constexpr std::uint8_t kAudioIso = 0x84;
inline constexpr std::uint8_t kBulkOut = 0x05;
}  // namespace endpoint

}  // namespace camera
