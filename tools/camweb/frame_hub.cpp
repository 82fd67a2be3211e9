// The newest live frame and the frame rate over a short window.
#include "frame_hub.h"

namespace camweb {
namespace {

// The frame rate is measured only over publish times no older than this.
constexpr std::chrono::seconds kRateWindow{2};

}  // namespace

void FrameHub::Publish(std::shared_ptr<const LiveFrame> frame, std::int64_t drops)
{
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        recent_.push_back(now);
        while (!recent_.empty() && now - recent_.front() > kRateWindow) recent_.pop_front();
        latest_ = std::move(frame);
        drops_ = drops;
        ++frames_;
    }
    // The notification follows the lock's release, so a woken viewer does not at once block on the
    // mutex.
    published_.notify_all();
}

std::shared_ptr<const LiveFrame>
FrameHub::WaitNewer(std::uint64_t after, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop)
{
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups; the wait also ends at the deadline, so the result is
    // checked again afterwards.
    published_.wait_until(lock, deadline, [&] { return stop.load() || (latest_ && latest_->sequence > after); });
    if (stop.load() || !latest_ || latest_->sequence <= after) return nullptr;
    return latest_;
}

std::shared_ptr<const LiveFrame> FrameHub::Latest() const
{
    std::lock_guard lock(mutex_);
    return latest_;
}

LiveStats FrameHub::Stats() const
{
    std::lock_guard lock(mutex_);
    LiveStats stats;
    stats.drops = drops_;
    stats.frames = frames_;
    const auto now = std::chrono::steady_clock::now();
    std::size_t inWindow = 0;
    std::chrono::steady_clock::time_point first = now;
    for (const auto& time : recent_) {
        if (now - time > kRateWindow) continue;
        if (inWindow++ == 0) first = time;
    }
    const std::chrono::duration<double> span = now - first;
    // Counts intervals between publishes: 5 times spread over 2 seconds give (5 - 1) / 2 = 2
    // frames per second; fewer than two times leave 0.
    if (inWindow >= 2 && span.count() > 0) stats.framesPerSecond = static_cast<double>(inWindow - 1) / span.count();
    return stats;
}

void FrameHub::Wake()
{
    {
        // Taking and releasing the lock first means a viewer that tested its stop flag under the
        // lock is already waiting when the notification comes, so it is not missed.
        std::lock_guard lock(mutex_);
    }
    published_.notify_all();
}

void FrameHub::StreamStopped()
{
    std::lock_guard lock(mutex_);
    recent_.clear();
}

}  // namespace camweb
