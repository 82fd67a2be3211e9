// Cuts the camera's byte stream into frames at the start markers.
#include "camera/frame_cutter.h"

#include <algorithm>

#include "camera/wire_format.h"

namespace camera {

void FrameCutter::feed(std::span<const std::uint8_t> bytes)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    for (;;) {
        const auto marker = std::search(pending_.begin(), pending_.end(), kFrameMarker.begin(), kFrameMarker.end());
        if (marker == pending_.end()) return;
        const auto markerPos = static_cast<std::size_t>(marker - pending_.begin());
        if (pending_.size() < markerPos + kFrameMarker.size() + kHeaderBytes)
            return;  // the header after this marker is not complete yet
        if (synced_ && markerPos >= kHeaderBytes) {
            Frame frame;
            std::copy_n(pending_.begin(), kHeaderBytes, frame.header.begin());
            frame.data.assign(pending_.begin() + kHeaderBytes, marker);
            std::copy_n(marker + kFrameMarker.size(), kHeaderBytes, frame.trailer.begin());
            frames_.push_back(std::move(frame));
        }
        synced_ = true;
        // The next frame's header stays at the front of the buffer.
        pending_.erase(pending_.begin(), marker + kFrameMarker.size());
    }
}

}  // namespace camera
