// The `sim` USB device backend: the simulated camera behind the bus stand-in, paced by a real 1-ms bus frame clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "camera/clock.h"
#include "camera/sim_camera.h"
#include "kernel/thread_name.h"
#include "kernel/usb_backend.h"

namespace kernel {

// Control requests, configuration and interface selection go straight to the camera.
// Bulk, interrupt and isochronous transfers wait in per-endpoint queues that one bus
// thread serves every millisecond: an isochronous transfer of N packets gets one packet per
// bus frame and completes after the last of its N frames; bulk moves at most one frame's
// worth of full-speed packets per millisecond and completes when its buffer is full or the
// camera sends a short packet; nothing from the camera (NAK) keeps a transfer waiting.
class SimUsbBackend final : public UsbDeviceBackend {
public:
    // Bulk payload a full-speed bus frame carries at most: 19 packets of 64 bytes.
    static constexpr std::uint32_t kBulkBytesPerFrame = 19 * 64;
    // The name of the bus thread (as /proc/PID/task/TID/comm shows it).
    static constexpr ThreadName kBusThreadName{"sim-camera-bus"};

    explicit SimUsbBackend(camera::CameraOptions options = {});
    // Completes whatever is still queued with Cancelled and joins the bus thread.
    ~SimUsbBackend() override;
    SimUsbBackend(const SimUsbBackend&) = delete;
    SimUsbBackend& operator=(const SimUsbBackend&) = delete;

    // The camera itself, for scripting snapshot presses, faults and unplugging.
    camera::SimCamera& camera() { return camera_; }
    // The hub disables the port (as after babble): transfers fail until it is enabled or reset.
    void disablePort();

    UsbControlResult controlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                     std::chrono::milliseconds timeout) override;
    UsbResult setConfiguration(std::uint8_t configurationValue) override;
    UsbResult setInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) override;
    bool submit(UsbTransfer& transfer, UsbCompletionSink& sink) override;
    void cancel(UsbTransfer& transfer) override;
    void abortEndpoint(std::uint8_t endpoint) override;
    UsbResult resetEndpoint(std::uint8_t endpoint) override;
    PortStatus portStatus() override;
    UsbResult resetPort() override;
    UsbResult enablePort() override;

private:
    struct Pending {
        UsbTransfer* transfer;
        UsbCompletionSink* sink;
        std::uint64_t startFrame;  // isochronous: bus frame of packet 0
        std::uint32_t nextPacket;  // isochronous: packets filled so far
    };
    using Finished = std::list<Pending>;

    std::uint64_t currentFrame() const;
    // Connected and enabled; notes a lost connection by disabling the port.
    bool usable();
    void run();
    // Serves every queue up to `frame`; moves finished transfers to `done`.
    void serve(std::uint64_t frame, Finished& done);
    bool serveIsochronous(Pending& p, std::uint64_t frame);
    bool serveBulk(Pending& p);
    // Takes every pending transfer of `endpoint` (all endpoints when 0xFF) out, ended with `result`.
    void takeAll(std::uint8_t endpoint, UsbResult result, Finished& done);
    void complete(Finished& done);

    camera::SteadyClock clock_;
    camera::SimCamera camera_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint8_t, std::list<Pending>> queues_;
    std::map<std::uint8_t, std::uint64_t> isoNextFrame_;  // first free bus frame per endpoint
    int completing_ = 0;  // transfers taken out of a queue and not yet handed to their sink
    // A port is disabled when its device goes away and stays so until a reset or enable.
    bool enabled_ = true;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kernel
