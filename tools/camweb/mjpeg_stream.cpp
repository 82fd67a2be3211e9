// Multipart parts of the newest frame for one viewer.
#include "mjpeg_stream.h"

#include <algorithm>
#include <cstring>

namespace camweb {

std::string MjpegPart(const LiveFrame& frame)
{
    const std::string header =
        "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(frame.jpeg.size()) + "\r\n\r\n";
    // The CRLF ends the JPEG body, and the boundary that follows closes the part at once, so a
    // browser can show the picture without waiting for the next part.
    const std::string trailer = std::string("\r\n") + kMjpegBoundary;
    std::string part;
    part.reserve(header.size() + frame.jpeg.size() + trailer.size());
    part += header;
    part.append(reinterpret_cast<const char*>(frame.jpeg.data()), frame.jpeg.size());
    part += trailer;
    return part;
}

bool MjpegViewer::Step(const Writer& write, std::chrono::milliseconds wait, const std::atomic<bool>& stop)
{
    // The opening boundary goes out once, before any part; from then on each part brings the
    // boundary that follows it.
    if (!started_) {
        if (!write(kMjpegBoundary, std::strlen(kMjpegBoundary))) return false;
        started_ = true;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto resendAt = lastPart_ + resendAfter_;
    // Before the first part it waits the full `wait`; after that it wakes by the resend time at
    // the latest. With `wait` 500 ms, `resendAfter` 2 s and the last part 1.8 s ago, the deadline
    // is 200 ms from now.
    const auto deadline = sent_ == 0 ? now + wait : std::min(now + wait, std::max(now, resendAt));
    if (const auto frame = hub_.WaitNewer(sent_, deadline, stop)) return Send(write, *frame);
    if (stop.load()) return true;
    // The camera is quiet (paused, or changing size): the last picture again keeps the view alive.
    if (sent_ != 0 && std::chrono::steady_clock::now() >= resendAt) {
        if (const auto last = hub_.Latest()) return Send(write, *last);
    }
    return true;
}

bool MjpegViewer::Send(const Writer& write, const LiveFrame& frame)
{
    const std::string part = MjpegPart(frame);
    if (!write(part.data(), part.size())) return false;
    // `max` keeps `sent_` from going back when an older latest frame is resent, so WaitNewer never
    // returns frames already passed.
    sent_ = std::max(sent_, frame.sequence);
    lastPart_ = std::chrono::steady_clock::now();
    if (written_) written_(frame);
    return true;
}

}  // namespace camweb
