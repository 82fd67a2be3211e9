// The newest live frame, handed to every viewer: frames are encoded once and shared, and a viewer
// that falls behind skips to the newest, so no queue grows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "live_frame.h"

namespace camweb {

struct LiveStats {
    double framesPerSecond = 0;  // over the last two seconds
    std::int64_t drops = 0;      // as the driver counts them since the stream started
    std::uint64_t frames = 0;    // published since camweb started
};

// Thread-safe: one producer publishes, any number of viewers wait; `mutex_` guards everything.
class FrameHub {
public:
    void Publish(std::shared_ptr<const LiveFrame> frame, std::int64_t drops);
    // The newest frame with a sequence above `after`, waiting until `deadline`; null when none came
    // or `stop` became true (Wake ends the wait).
    std::shared_ptr<const LiveFrame> WaitNewer(std::uint64_t after, std::chrono::steady_clock::time_point deadline,
                                               const std::atomic<bool>& stop);
    std::shared_ptr<const LiveFrame> Latest() const;
    LiveStats Stats() const;
    // Wakes every waiting viewer (they look at their stop flag).
    void Wake();
    // Forgets the frame rate (the stream stopped); the last frame stays for re-sending.
    void StreamStopped();

private:
    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::shared_ptr<const LiveFrame> latest_;
    std::deque<std::chrono::steady_clock::time_point> recent_;  // publish times within the window
    std::int64_t drops_ = 0;
    std::uint64_t frames_ = 0;
};

}  // namespace camweb
