// The controller's command interpreter: status byte, 6-byte command register, 4-byte response register, timing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "camera/clock.h"
#include "camera/fault_injector.h"

namespace camera {

namespace command {
inline constexpr std::uint8_t kStatusSelector = 1;
inline constexpr std::uint8_t kCommandSelector = 2;
inline constexpr std::uint8_t kResponseSelector = 4;
inline constexpr std::uint8_t kBusy = 0x01;
inline constexpr std::uint8_t kResponseReady = 0x02;
inline constexpr std::uint8_t kSnapshotAnswer = 9;
inline constexpr std::uint8_t kEchoBit = 0x80;
inline constexpr std::size_t kPacketBytes = 6;
inline constexpr std::size_t kResponseBytes = 4;

inline constexpr std::uint8_t kErasePictures = 0x05;
inline constexpr std::uint8_t kGetInfo = 0x0B;
inline constexpr std::uint8_t kDualModeSetting = 0x0C;
inline constexpr std::uint8_t kCaptureOnePicture = 0x0E;
inline constexpr std::uint8_t kSensorRegRead = 0x10;
inline constexpr std::uint8_t kSensorRegWrite = 0x11;
inline constexpr std::uint8_t kAsicRegRead = 0x12;
inline constexpr std::uint8_t kAsicRegWrite = 0x13;
inline constexpr std::uint8_t kQuitAP = 0x14;
inline constexpr std::uint8_t kSetResolution = 0x16;
inline constexpr std::uint8_t kGetPictureNum = 0x18;
inline constexpr std::uint8_t kGetPictureType = 0x19;
inline constexpr std::uint8_t kGetOnePicture = 0x1A;
inline constexpr std::uint8_t kSensor1ByteWrite = 0x1B;
inline constexpr std::uint8_t kSensor4ByteWrite = 0x1E;
inline constexpr std::uint8_t kAsic1ByteWrite = 0x20;
inline constexpr std::uint8_t kAsic4ByteWrite = 0x23;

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
