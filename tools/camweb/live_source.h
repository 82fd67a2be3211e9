// The camera's live stream through the driver host's capture socket. It runs while it is wanted
// (a viewer watches, or a setting or snapshot was asked for within the linger time), so that other
// programs can have the camera otherwise, and stops while the gallery has the camera in
// still-camera mode: this camera cannot do both at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "frame_hub.h"
#include "jpeg_encoder.h"

namespace camweb {

enum class LiveState { Idle, Starting, Running, Paused, Failed };
const char* LiveStateName(LiveState state);

struct LiveStatus {
    LiveState state = LiveState::Idle;
    int width = 0;
    int height = 0;
    int viewers = 0;
    std::string error;  // why the last start or read failed
};

// Thread-safe: the reader thread (started by Start) and any request thread; `mutex_` guards the
// control fields below it.
class LiveSource {
public:
    // `runtimeRoot`: the driver hosts' runtime root (empty: the default); the host is the camera
    // $CAMDRIVER_CAMERA names, else the only one running.
    LiveSource(std::string runtimeRoot, FrameHub& hub, std::chrono::milliseconds linger, int jpegQuality);
    ~LiveSource();
    LiveSource(const LiveSource&) = delete;
    LiveSource& operator=(const LiveSource&) = delete;

    void Start();
    // Ends the stream and joins the reader (a read in progress is cancelled).
    void Stop();

    // A live viewer comes, unless `most` watch already (false then); RemoveViewer when it leaves.
    bool AddViewer(int most);
    void RemoveViewer();
    // Keeps the stream running for the linger time from now and waits (at most `wait`) until it
    // runs; false with `why` when it does not.
    bool Demand(std::chrono::milliseconds wait, std::string& why);
    // The live size for every viewer (one the camera offers; the stream restarts with it).
    void SetSize(int width, int height);
    // Stops the stream and keeps it stopped until Resume (calls nest); false when it had not
    // stopped within `wait`.
    bool Pause(std::chrono::milliseconds wait);
    void Resume();
    LiveStatus Status() const;

private:
    void Run();
    // One stream from open to close; false with `error` set when it failed.
    bool Stream(int width, int height, std::string& error);
    // Under `mutex_`: whether the stream of this size should go on.
    bool KeepStreaming(int width, int height) const;
    bool Wanted() const;
    void Change();  // under `mutex_`: cancels a read in progress and wakes the reader

    const std::string runtimeRoot_;
    FrameHub& hub_;
    const std::chrono::milliseconds linger_;
    const int jpegQuality_;
    JpegEncoder encoder_;         // reader thread only
    std::uint64_t sequence_ = 0;  // reader thread only

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    LiveState state_ = LiveState::Idle;
    std::string error_;
    std::uint64_t failures_ = 0;  // streams that failed to start or broke off
    int width_ = 640;
    int height_ = 480;
    int viewers_ = 0;
    int pauses_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point demandUntil_{};
    std::atomic<bool> cancel_{false};  // set under `mutex_`; ends the read in progress
    std::thread reader_;
};

}  // namespace camweb
