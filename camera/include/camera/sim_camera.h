// The simulated dual-mode camera as a USB device: default pipe, five data pipes, port state, test hooks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "camera/camera_options.h"
#include "camera/clock.h"
#include "camera/command_interpreter.h"
#include "camera/controller_registers.h"
#include "camera/descriptors.h"
#include "camera/fault_injector.h"
#include "camera/frame_codec.h"
#include "camera/picture_store.h"
#include "camera/scene.h"
#include "camera/sensor_registers.h"
#include "camera/still_capture.h"
#include "camera/usb_types.h"
#include "camera/video_stream.h"

namespace camera {

// Every public operation is thread-safe. Time comes from the clock given at construction;
// isochronous packets are tied to the bus frame the caller names.
class SimCamera {
public:
    SimCamera(const Clock& clock, CameraOptions options = {}, Mode9Encoder encoder = imageLibraryEncoder());

    // --- port ---
    bool connected() const;
    // The cable is pulled: every transfer fails until plug().
    void unplug();
    void plug();
    // A hub port reset: the device returns to its unconfigured state with pipes flushed and
    // halts cleared; the command interpreter, registers and camera mode keep their state.
    void portReset();

    // --- pipes ---
    // One control transfer on the default pipe; `data` is the data stage (in or out).
    TransferResult control(std::span<const std::uint8_t, SetupPacket::kSize> setup, std::span<std::uint8_t> data);
    // The isochronous packet of `endpoint` for bus frame `busFrame` (1 ms each). At most one
    // packet per endpoint and bus frame carries data, at most the alternate's packet size.
    TransferResult isochronousIn(std::uint8_t endpoint, std::uint64_t busFrame, std::span<std::uint8_t> packet);
    // Bulk IN: still data first, else live video when streaming; length 0 = nothing to send (NAK).
    TransferResult bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer);
    TransferResult bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data);
    // Interrupt IN: the camera reports nothing on it (NAK, length 0).
    TransferResult interruptIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer);
    // Clears a halted endpoint (a pipe reset by the host).
    void clearHalt(std::uint8_t endpoint);
    // Maximum packet size of `endpoint` in the current alternate setting.
    std::uint16_t packetSize(std::uint8_t endpoint) const;

    // --- test side ---
    void pressSnapshot();
    // Puts an item into the picture memory as the camera would after taking it.
    bool storeItem(StoredItem item);
    void setStuckBusy(bool stuck);
    // Every transfer fails for `duration` while the camera stays connected.
    void glitch(Micros duration);
    // Scripted and seeded faults (see Fault).
    void armFault(Fault fault, unsigned count = 1);
    void setFaultRate(Fault fault, double probability);
    void clearFaults();

    std::uint8_t controllerRegister(std::uint16_t address) const;
    std::uint8_t sensorRegister(std::uint8_t address) const;
    std::uint8_t alternateSetting() const;
    bool configured() const;
    bool streaming() const;
    bool pcCameraMode() const;
    std::size_t pictureCount() const;
    StoredItem storedItem(std::size_t number) const;  // 1-based; empty item when not stored
    std::vector<std::uint8_t> bulkOutData() const;
    std::uint64_t framesSent() const;
    std::uint64_t framesDropped() const;
    // The sent frame with this sequence number, or the latest whose low 8 bits (header byte 0) match.
    bool sentFrame(std::uint32_t sequence, SentFrame& out) const;
    bool lastSentFrame(SentFrame& out) const;
    // Read-out and bus times of the latest sent frames, oldest first, and the camera's clock.
    std::vector<FrameTiming> frameTimings() const;
    Micros now() const { return clock_.now(); }
    const Descriptors& descriptors() const { return descriptors_; }

private:
    void advanceTo(Micros now);
    TransferResult standardRequest(const SetupPacket& setup, std::span<std::uint8_t> data);
    TransferResult vendorRequest(const SetupPacket& setup, std::span<std::uint8_t> data);
    bool failsOnBus(Micros now);
    // The checks every bulk transfer passes first (caller holds the lock); a result when it ends there.
    std::optional<TransferResult> bulkRefusal(std::uint8_t endpoint, std::uint8_t expected);
    CommandOutcome execute(const CommandPacket& packet);
    void writeController(std::uint16_t address, std::uint8_t value);
    void writeSensor(std::uint8_t address, std::uint8_t value);
    void startStreamingIfReady();
    void stopStreaming();
    void queueBulk(std::span<const std::uint8_t> bytes, std::size_t padTo);

    const Clock& clock_;
    const CameraOptions options_;
    const Mode9Encoder encoder_;
    const Descriptors descriptors_;

    mutable std::mutex mutex_;
    Micros now_{0};
    FaultInjector faults_;
    ControllerRegisters controller_;
    SensorRegisters sensor_;
    CommandInterpreter interpreter_;
    Scene scene_;
    PictureStore store_;
    StillCapture still_;
    VideoStream video_;

    bool connected_ = true;
    Micros glitchUntil_{0};
    std::uint8_t configuration_ = 0;
    std::uint8_t alternate_ = 0;
    std::set<std::uint8_t> halted_;
    std::uint64_t lastVideoFrame_ = UINT64_MAX;

    bool pcMode_ = false;
    bool resolutionSet_ = false;
    bool updatePending_ = false;
    Micros updateDue_{0};

    std::deque<std::uint8_t> bulkQueue_;
    std::vector<std::uint8_t> bulkOut_;
};

}  // namespace camera
