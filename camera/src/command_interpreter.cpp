// Busy and response-ready timing, snapshot answers and response faults of the command interpreter.
#include "camera/command_interpreter.h"

namespace camera {

bool command::answers(std::uint8_t code)
{
    switch (code) {
    case kErasePictures:
    case kGetInfo:
    case kDualModeSetting:
    case kCaptureOnePicture:
    case kSensorRegRead:
    case kSensorRegWrite:
    case kAsicRegRead:
    case kAsicRegWrite:
    case kSetResolution:
    case kGetPictureNum:
    case kGetPictureType:
    case kGetOnePicture: return true;
    default: return false;
    }
}

namespace {
// The snapshot answer is posted as fast as the interpreter answers anything.
constexpr Micros kSnapshotDelay{1000};
}  // namespace

// Returns the interpreter to idle with no response and no remembered press; stuckBusy_ and the
// command counters are left as they are.
void CommandInterpreter::reset()
{
    busy_ = false;
    answerPending_ = false;
    ready_ = false;
    snapshotPending_ = false;
    response_ = {};
}

// A posted answer becomes readable only once the busy period has passed, so a status poll never
// shows busy and response-ready together; e.g. a command at 2000 µs with busyFor 500 µs turns
// ready at any now of 2500 µs or later.
void CommandInterpreter::advance(Micros now)
{
    if (busy_ && now >= busyUntil_) {
        busy_ = false;
        if (answerPending_) {
            answerPending_ = false;
            ready_ = true;
        }
    }
}

std::uint8_t CommandInterpreter::status(Micros now)
{
    advance(now);
    std::uint8_t value = 0;
    // Stuck busy reports busy without touching busy_, so the real busy period still ends and
    // readies its answer underneath.
    if (busy_ || stuckBusy_) value |= command::kBusy;
    if (ready_) value |= command::kResponseReady;
    return value;
}

// Replaces whatever response is held; a press at 5000 µs becomes readable from 6000 µs.
void CommandInterpreter::announceSnapshot(Micros at)
{
    response_ = {command::kSnapshotAnswer, 0, 0, 0};
    ready_ = false;
    busy_ = true;
    busyUntil_ = at + kSnapshotDelay;
    answerPending_ = true;
}

void CommandInterpreter::pressSnapshot(Micros now)
{
    advance(now);
    snapshotPending_ = true;
    // While busy or while an answer waits unread, the press is only remembered and is announced by
    // the next answering command.
    if (!busy_ && !ready_) announceSnapshot(now);
}

void CommandInterpreter::writeCommand(std::span<const std::uint8_t> packet, Micros now)
{
    advance(now);
    // A command arriving while busy is dropped and counted, never queued.
    if (busy_ || stuckBusy_) {
        ++commandsLost_;
        return;
    }
    CommandPacket bytes{};
    // A short packet is zero-filled and bytes beyond the command packet are ignored.
    for (std::size_t i = 0; i < bytes.size() && i < packet.size(); ++i) bytes[i] = packet[i];
    const std::uint8_t code = bytes[0];
    const bool withAnswer = command::answers(code);
    ++commandsTaken_;

    // A press not yet taken by the host is answered first; the command is not carried out.
    if (withAnswer && snapshotPending_) {
        announceSnapshot(now);
        return;
    }

    const CommandOutcome outcome = execute_(bytes);
    ready_ = false;
    busy_ = true;
    busyUntil_ = now + outcome.busyFor;
    answerPending_ = false;
    // Commands without an answer keep the previous response bytes but never mark them ready.
    if (!withAnswer) return;
    std::uint8_t echo = static_cast<std::uint8_t>(code | command::kEchoBit);
    if (faults_.fire(Fault::WrongEcho)) echo = static_cast<std::uint8_t>(echo ^ 0x01);
    response_ = {echo, outcome.results[0], outcome.results[1], outcome.results[2]};
    // NoResponse lets the busy period end with nothing ever becoming ready.
    answerPending_ = !faults_.fire(Fault::NoResponse);
}

CommandResponse CommandInterpreter::readResponse(Micros now)
{
    advance(now);
    // Reading a ready snapshot answer counts as the host taking the press, so the next answering
    // command is carried out instead of answered with the snapshot.
    if (ready_ && response_[0] == command::kSnapshotAnswer) snapshotPending_ = false;
    ready_ = false;
    return response_;
}

}  // namespace camera
