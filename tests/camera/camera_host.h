// Test-side host for the simulated camera: the camera library's HostLink with test expectations.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "camera/frame_codec.h"
#include "camera/frame_cutter.h"
#include "camera/host_link.h"

namespace camera::test {

using camera::FrameCutter;

class CameraHost : public HostLink {
public:
    using HostLink::HostLink;

    // A command that must be answered with its echo; returns bytes 1-3.
    std::array<std::uint8_t, 3> command(std::uint8_t code, std::uint8_t p1 = 0, std::uint8_t p2 = 0,
                                        std::uint8_t p3 = 0, std::uint8_t p4 = 0, std::uint8_t p5 = 0);
    void configure(std::uint8_t alternate);
    void startVideo(std::uint8_t resolutionCode, std::uint8_t alternate, bool compressed);
};

// Decodes frame data of the given size; empty when the decoder reports an error.
std::optional<Mosaic> decode(std::span<const std::uint8_t> data, int width, int height, bool compressed);

}  // namespace camera::test
