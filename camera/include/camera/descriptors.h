// USB device and configuration descriptors of the simulated camera.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/camera_options.h"

namespace camera {

namespace descriptor {
inline constexpr std::uint8_t kDevice = 1;
inline constexpr std::uint8_t kConfiguration = 2;
inline constexpr std::uint8_t kInterface = 4;
inline constexpr std::uint8_t kEndpoint = 5;
inline constexpr std::size_t kDeviceLength = 18;
inline constexpr std::size_t kConfigurationLength = 9;
inline constexpr std::size_t kInterfaceLength = 9;
inline constexpr std::size_t kEndpointLength = 7;
inline constexpr std::uint16_t kVendorId = 0x5A56;
inline constexpr std::uint16_t kProductId = 0x5053;
inline constexpr std::uint8_t kControlPacketSize = 8;
inline constexpr std::uint8_t kEndpointsPerAlternate = 5;
}  // namespace descriptor

// Packet sizes of the endpoints other than video, the same in every streaming alternate.
inline constexpr std::uint16_t kBulkPacketSize = 64;
inline constexpr std::uint16_t kInterruptPacketSize = 1;
inline constexpr std::uint16_t kAudioPacketSize = 16;

class Descriptors {
public:
    explicit Descriptors(const CameraOptions& options);

    const std::vector<std::uint8_t>& device() const { return device_; }
    // The whole configuration: configuration, interface and endpoint descriptors.
    const std::vector<std::uint8_t>& configuration() const { return configuration_; }

    std::size_t alternateCount() const { return videoSizes_.size(); }
    // Maximum packet size of `endpoint` in `alternate` (0 for an unknown endpoint).
    std::uint16_t packetSize(std::uint8_t alternate, std::uint8_t endpoint) const;

private:
    std::vector<std::uint16_t> videoSizes_;
    std::vector<std::uint8_t> device_;
    std::vector<std::uint8_t> configuration_;
};

}  // namespace camera
