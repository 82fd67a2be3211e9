// Builds the device and configuration descriptors from the camera options.
#include "camera/descriptors.h"

#include "camera/usb_types.h"

namespace camera {
namespace {

// Appends little-endian, low byte first, as descriptor fields are laid out.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Transfer-type values for the endpoint attributes byte.
constexpr std::uint8_t kIsochronous = 0x01;
constexpr std::uint8_t kBulk = 0x02;
constexpr std::uint8_t kInterrupt = 0x03;

struct EndpointShape {
    std::uint8_t address;
    std::uint8_t attributes;
    std::uint8_t interval;
};

// The five pipes in interface order.
constexpr EndpointShape kEndpoints[descriptor::kEndpointsPerAlternate] = {
    {endpoint::kVideoIso, kIsochronous, 1}, {endpoint::kBulkIn, kBulk, 0},  {endpoint::kInterruptIn, kInterrupt, 10},
    {endpoint::kAudioIso, kIsochronous, 1}, {endpoint::kBulkOut, kBulk, 0},
};

}  // namespace

Descriptors::Descriptors(const CameraOptions& options) : videoSizes_(options.videoPacketSizes)
{
    // Alternate 0 must carry no video bandwidth, so a zero is put first unless the list already
    // starts with one; {512, 1023} becomes {0, 512, 1023}, three alternates.
    if (videoSizes_.empty() || videoSizes_.front() != 0) videoSizes_.insert(videoSizes_.begin(), 0);

    device_ = {descriptor::kDeviceLength, descriptor::kDevice};
    put16(device_, 0x0110);  // USB 1.1
    // Class, subclass and protocol 0xFF mark the device vendor-specific; the fourth byte is the
    // default pipe's packet size.
    device_.insert(device_.end(), {0xFF, 0xFF, 0xFF, descriptor::kControlPacketSize});
    put16(device_, descriptor::kVendorId);
    put16(device_, descriptor::kProductId);
    put16(device_, 0x0100);                       // device release
    device_.insert(device_.end(), {0, 0, 0, 1});  // no strings, one configuration

    // Bytes 2-3 (total length) start at zero and are filled in once every interface is appended;
    // 250 is in units of 2 mA.
    configuration_ = {
        descriptor::kConfigurationLength, descriptor::kConfiguration, 0, 0, 1, 1, 0, 0x80, 250};  // bus powered, 500 mA
    // Each alternate repeats interface 0 with the same five endpoints; only their packet sizes
    // differ.
    for (std::size_t alternate = 0; alternate < videoSizes_.size(); ++alternate) {
        configuration_.insert(configuration_.end(), {descriptor::kInterfaceLength, descriptor::kInterface, 0,
                                                     static_cast<std::uint8_t>(alternate),
                                                     descriptor::kEndpointsPerAlternate, 0xFF, 0xFF, 0xFF, 0});
        for (const EndpointShape& shape : kEndpoints) {
            configuration_.insert(configuration_.end(), {descriptor::kEndpointLength, descriptor::kEndpoint,
                                                         shape.address, shape.attributes});
            put16(configuration_, packetSize(static_cast<std::uint8_t>(alternate), shape.address));
            configuration_.push_back(shape.interval);
        }
    }
    // The code appends 9 configuration bytes, then 9 interface and 5 × 7 endpoint bytes per
    // alternate, so three alternates give 9 + 3 × 44 = 141.
    const auto total = static_cast<std::uint16_t>(configuration_.size());
    configuration_[2] = static_cast<std::uint8_t>(total & 0xFF);
    configuration_[3] = static_cast<std::uint8_t>(total >> 8);
}

std::uint16_t Descriptors::packetSize(std::uint8_t alternate, std::uint8_t endpoint) const
{
    // An alternate outside the list, like an unknown endpoint, reports packet size 0.
    if (alternate >= videoSizes_.size()) return 0;
    switch (endpoint) {
    case endpoint::kVideoIso: return videoSizes_[alternate];
    // Audio gets no bandwidth in alternate 0, so that setting reserves no isochronous bandwidth at
    // all.
    case endpoint::kAudioIso: return alternate == 0 ? 0 : kAudioPacketSize;
    case endpoint::kBulkIn:
    case endpoint::kBulkOut: return kBulkPacketSize;
    case endpoint::kInterruptIn: return kInterruptPacketSize;
    default: return 0;
    }
}

}  // namespace camera
