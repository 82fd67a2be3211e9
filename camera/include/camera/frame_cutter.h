// Host-side reader of the camera's byte stream: cuts it into frames at the start markers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace camera {

// A frame is its 6 header bytes, its data, and the 6 header bytes after the next marker
// (which carry this frame's statistics), as the driver assembles it.
class FrameCutter {
public:
    struct Frame {
        std::array<std::uint8_t, 6> header{};  // sent in front of the frame
        std::vector<std::uint8_t> data;
        std::array<std::uint8_t, 6> trailer{};  // sent after the next marker
    };

    void feed(std::span<const std::uint8_t> bytes);
    std::vector<Frame>& frames() { return frames_; }

private:
    std::vector<std::uint8_t> pending_;
    bool synced_ = false;
    std::vector<Frame> frames_;
};

}  // namespace camera
