// One viewer's live view: multipart/x-mixed-replace parts of the newest frame. The boundary goes
// out right after each picture, so a browser shows it at once instead of at the next part.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frame_hub.h"

namespace camweb {

inline constexpr const char* kMjpegContentType = "multipart/x-mixed-replace; boundary=camwebframe";
inline constexpr const char* kMjpegBoundary = "--camwebframe\r\n";

// The bytes of one part: its headers, the JPEG, then the next boundary.
std::string MjpegPart(const LiveFrame& frame);

// Thread-bound: the worker thread that serves this viewer.
class MjpegViewer {
public:
    using Writer = std::function<bool(const char* data, std::size_t size)>;
    // Called after a part went out, with the frame it carried.
    using Written = std::function<void(const LiveFrame& frame)>;

    MjpegViewer(FrameHub& hub, std::chrono::milliseconds resendAfter, Written written = {})
        : hub_(hub), resendAfter_(resendAfter), written_(std::move(written))
    {}

    // Waits at most `wait` and writes at most one part: a newer frame, or the last one again when
    // the camera sent none for `resendAfter`. False when the viewer is gone (a write failed).
    bool Step(const Writer& write, std::chrono::milliseconds wait, const std::atomic<bool>& stop);

private:
    bool Send(const Writer& write, const LiveFrame& frame);

    FrameHub& hub_;
    const std::chrono::milliseconds resendAfter_;
    const Written written_;
    bool started_ = false;  // the opening boundary is out
    std::uint64_t sent_ = 0;
    std::chrono::steady_clock::time_point lastPart_{};
};

}  // namespace camweb
