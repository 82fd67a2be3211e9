// Host side of a simulated camera for tests and tools: control requests, the command exchange, bulk reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camera/clock.h"
#include "camera/command_interpreter.h"
#include "camera/sim_camera.h"

namespace camera {

// Drives a SimCamera as the driver does, stepping a ManualClock for every 1-ms wait.
class HostLink {
public:
    HostLink(SimCamera& camera, ManualClock& clock) : camera_(camera), clock_(clock) {}

    TransferResult control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           std::span<std::uint8_t> data);
    bool writeRegisters(std::uint16_t address, std::span<const std::uint8_t> bytes);
    std::optional<std::uint8_t> readStatus();
    std::optional<CommandResponse> readResponse();

    struct Exchange {
        bool ok = false;  // a response was read
        CommandResponse response{};
        unsigned snapshotAnswers = 0;
        unsigned busyPolls = 0;
        unsigned readyPolls = 0;
        bool sent = false;  // the packet went out at least once
    };
    // The command exchange: wait for busy to clear (500 polls), send, wait for ready
    // (1000 polls), read the response, send again after a snapshot answer 9.
    Exchange exchange(const CommandPacket& packet);
    // The result bytes 1-3 of a command answered with its echo; empty otherwise.
    std::optional<std::array<std::uint8_t, 3>> request(const CommandPacket& packet);
    // A command without an answer: wait while busy (500 polls), then send.
    bool post(const CommandPacket& packet);

    // Configures the device and selects `alternate` of interface 0.
    bool configure(std::uint8_t alternate);
    // PC-camera mode, a resolution code (1, 2, 4), compression on or off, the streaming alternate.
    bool startVideo(std::uint8_t resolutionCode, std::uint8_t alternate, bool compressed);
    // Reads `size` bytes, padded to 64, of still data from the bulk pipe.
    std::vector<std::uint8_t> readBulk(std::size_t size);

    ManualClock& clock() { return clock_; }
    SimCamera& camera() { return camera_; }

private:
    SimCamera& camera_;
    ManualClock& clock_;
};

}  // namespace camera
