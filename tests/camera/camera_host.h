// Test-side host for the simulated camera: control requests, the command exchange and a frame cutter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camera/clock.h"
#include "camera/command_interpreter.h"
#include "camera/sim_camera.h"

namespace camera::test {

// Drives a SimCamera the way the driver does, stepping a ManualClock for every wait.
class CameraHost {
public:
    CameraHost(SimCamera& camera, ManualClock& clock) : camera_(camera), clock_(clock) {}

    TransferResult control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           std::span<std::uint8_t> data);
    bool writeRegisters(std::uint16_t address, std::span<const std::uint8_t> bytes);
    std::optional<std::uint8_t> readStatus();
    std::optional<CommandResponse> readResponse();

    struct Exchange {
        bool ok = false;            // a response was read
        CommandResponse response{};
        unsigned snapshotAnswers = 0;
        unsigned busyPolls = 0;
        unsigned readyPolls = 0;
        bool sent = false;          // the packet went out at least once
    };
    // The command exchange: wait for busy to clear (500 polls), send, wait for ready
    // (1000 polls), read the response, send again after a snapshot answer 9.
    Exchange exchange(const CommandPacket& packet);
    // An exchange that must succeed with the command's echo; returns bytes 1-3.
    std::array<std::uint8_t, 3> command(std::uint8_t code, std::uint8_t p1 = 0, std::uint8_t p2 = 0,
                                        std::uint8_t p3 = 0, std::uint8_t p4 = 0, std::uint8_t p5 = 0);
    // A command without an answer: wait while busy, then send.
    bool post(const CommandPacket& packet);

    // Configures the device and selects `alternate` of interface 0.
    void configure(std::uint8_t alternate);
    // PC-camera mode, a resolution code, and the streaming alternate.
    void startVideo(std::uint8_t resolutionCode, std::uint8_t alternate, bool compressed);
    // Reads `size` bytes (padded to 64) of still data from the bulk pipe.
    std::vector<std::uint8_t> readBulk(std::size_t size);

    ManualClock& clock() { return clock_; }

private:
    SimCamera& camera_;
    ManualClock& clock_;
};

// Decodes frame data with the image library's decompressor; empty when it reports an error.
std::optional<Mosaic> decode(std::span<const std::uint8_t> data, int width, int height, bool compressed);

// Cuts the camera's byte stream into frames at the start markers, the way the driver does:
// a frame is its 6 header bytes, its data, and the 6 header bytes after the next marker.
class FrameCutter {
public:
    struct Frame {
        std::array<std::uint8_t, 6> header{};      // sent in front of the frame
        std::vector<std::uint8_t> data;
        std::array<std::uint8_t, 6> trailer{};     // sent after the next marker: this frame's statistics
    };

    void feed(std::span<const std::uint8_t> bytes);
    std::vector<Frame>& frames() { return frames_; }

private:
    std::vector<std::uint8_t> pending_;
    bool synced_ = false;
    std::vector<Frame> frames_;
};

}  // namespace camera::test
