// Frames are swapped, not copied: the two sides trade their buffers.
#include "latest_frame.h"

#include <utility>

namespace campipewire {

void LatestFrame::Put(Frame& frame)
{
    std::lock_guard lock(mutex_);
    std::swap(slot_, frame);
    fresh_ = true;
}

bool LatestFrame::Take(Frame& frame)
{
    std::lock_guard lock(mutex_);
    if (!fresh_) return false;
    std::swap(slot_, frame);
    fresh_ = false;
    return true;
}

void LatestFrame::Clear()
{
    std::lock_guard lock(mutex_);
    fresh_ = false;
}

}  // namespace campipewire
