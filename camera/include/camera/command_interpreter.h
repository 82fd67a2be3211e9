// The controller's command interpreter: status byte, 6-byte command register, 4-byte response register, timing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "camera/clock.h"
#include "camera/fault_injector.h"
#include "driver/camera_commands.h"

namespace camera {

namespace command {
// The channel's registers and codes, shared with the driver and the library.
using namespace ::camera_command;

// Commands whose result comes back through the response register.
bool answers(std::uint8_t code);
}  // namespace command

using CommandPacket = std::array<std::uint8_t, command::kPacketBytes>;
using CommandResponse = std::array<std::uint8_t, command::kResponseBytes>;

// What executing a command produced: result bytes 1-3 and how long the interpreter stays busy.
struct CommandOutcome {
    std::array<std::uint8_t, 3> results{};
    Micros busyFor{2000};
};

class CommandInterpreter {
public:
    using Executor = std::function<CommandOutcome(const CommandPacket&)>;

    CommandInterpreter(Executor executor, FaultInjector& faults) : execute_(std::move(executor)), faults_(faults) {}

    std::uint8_t status(Micros now);
    // A command written while the interpreter is busy is lost, as on the controller.
    void writeCommand(std::span<const std::uint8_t> packet, Micros now);
    // Reading the response takes the response-ready bit back.
    CommandResponse readResponse(Micros now);
    // The snapshot button: announced as answer 9, before the answer of the next command.
    void pressSnapshot(Micros now);
    void setStuckBusy(bool stuck) { stuckBusy_ = stuck; }
    // Brings busy and ready up to `now`.
    void advance(Micros now);
    void reset();

    std::uint64_t commandsTaken() const { return commandsTaken_; }
    std::uint64_t commandsLost() const { return commandsLost_; }

private:
    void announceSnapshot(Micros at);

    Executor execute_;
    FaultInjector& faults_;
    bool busy_ = false;
    Micros busyUntil_{0};
    bool answerPending_ = false;  // the response becomes ready when busy ends
    bool ready_ = false;
    bool stuckBusy_ = false;
    bool snapshotPending_ = false;
    CommandResponse response_{};
    std::uint64_t commandsTaken_ = 0;
    std::uint64_t commandsLost_ = 0;
};

}  // namespace camera
