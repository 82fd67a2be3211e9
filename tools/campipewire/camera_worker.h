// The driver side of the bridge: one thread that does every request to camdriverd through its
// capture socket. It finds the host (and finds it again after a restart), describes the camera,
// runs the capture stream only while the PipeWire side asks for it, puts each frame into the
// newest-frame slot and applies control changes through the driver.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera_info.h"
#include "capture_client/capture_stream.h"
#include "capture_client/socket_link.h"
#include "latest_frame.h"

namespace campipewire {

// What the worker tells the PipeWire side. Called on the worker thread.
class CameraEvents {
public:
    virtual ~CameraEvents() = default;
    virtual void CameraArrived(const CameraInfo& info) = 0;
    virtual void CameraGone() = 0;
    // A frame is in the slot.
    virtual void FrameReady() = 0;
    // The controls' values after a change, as the driver reads them back.
    virtual void ControlsApplied(const std::vector<Control>& controls) = 0;
};

struct WorkerTiming {
    // How often a missing host is looked for, a present one checked, and a busy stream retried.
    std::chrono::milliseconds retry{500};
};

// Thread contract: the public functions are thread-safe; everything else runs on the worker
// thread. `mutex_` guards the requests (wanted stream, pending changes, stop).
class CameraWorker {
public:
    CameraWorker(std::string runtimeDir, CameraEvents& events, LatestFrame& frames, WorkerTiming timing = {});
    // Stops the thread: a read in progress is cancelled and an open stream closed.
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;

    // Run the camera with this choice (replacing an earlier one), or stop it.
    void Watch(const StreamChoice& choice);
    void Unwatch();
    // Apply these control values through the driver (they are kept in its store).
    void ChangeControls(const std::vector<ControlChange>& changes);

private:
    // Done; Busy: another client has the stream; Gone: the host went away; Dead: the host stays
    // but its camera stopped working (unplugged).
    enum class Outcome { Done, Busy, Gone, Dead };
    void Run();
    // One pass of the loop: the wanted stream, pending changes, then a read or a presence check.
    Outcome Serve();
    bool Discover();
    void Lose();
    void Bury();
    void WaitForCamera();
    const OfferedSize& Smallest() const;
    Outcome Open(const StreamChoice& choice, std::unique_ptr<capture::CaptureStream>& stream);
    Outcome OpenStream(const StreamChoice& choice);
    void CloseStream();
    // Busy leaves the changes for later: without a stream of ours they need the camera free.
    Outcome ApplyChanges(const std::vector<ControlChange>& changes);
    Outcome ReadFrame();
    bool StillThere();
    // Waits up to `limit` for a new request or the stop.
    void Pause(std::chrono::milliseconds limit);
    // Statuses that say the host went away, or that its camera stopped working for good (the
    // driver has already tried a port reset).
    static bool Gone(NTSTATUS status);
    static bool Dead(NTSTATUS status);

    const std::string runtimeDir_;
    CameraEvents& events_;
    LatestFrame& frames_;
    const WorkerTiming timing_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<StreamChoice> wanted_;  // guarded by mutex_
    std::vector<ControlChange> changes_;  // guarded by mutex_
    bool stop_ = false;                   // guarded by mutex_
    bool requested_ = false;              // guarded by mutex_: something new to look at
    std::atomic<bool> interrupt_{false};  // cancels the read in progress

    // Worker thread only.
    std::unique_ptr<capture::SocketLink> link_;
    capture::DeviceDescription device_;
    CameraInfo info_;
    std::unique_ptr<capture::CaptureStream> stream_;
    std::optional<StreamChoice> running_;
    bool dead_ = false;
    bool skipFirst_ = false;
    bool busyLogged_ = false;
    bool missingLogged_ = false;
    Frame frame_;
    std::thread thread_;  // started last
};

}  // namespace campipewire
