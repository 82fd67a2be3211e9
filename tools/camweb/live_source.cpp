// The live stream's reader thread: open, run, read, encode once, publish; close when unwanted.
#include "live_source.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "capture_client/capture_stream.h"
#include "capture_client/format_list.h"
#include "driver_host/status_text.h"
#include "kernel/thread_name.h"
#include "user/host_directory.h"
#include "capture_client/socket_link.h"

namespace camweb {
namespace {

// A read waits this long for a frame: the camera sends several a second even at VGA.
constexpr std::chrono::milliseconds kReadLimit{2000};
// The pause after a failed start before another try; a stop or a pause cuts it short.
constexpr std::chrono::seconds kRetryAfter{1};

}  // namespace

const char* LiveStateName(LiveState state)
{
    switch (state) {
    case LiveState::Idle: return "idle";
    case LiveState::Starting: return "starting";
    case LiveState::Running: return "running";
    case LiveState::Paused: return "paused";
    case LiveState::Failed: return "failed";
    }
    return "unknown";
}

LiveSource::LiveSource(std::string runtimeRoot, FrameHub& hub, std::chrono::milliseconds linger, int jpegQuality)
    : runtimeRoot_(std::move(runtimeRoot)), hub_(hub), linger_(linger), jpegQuality_(jpegQuality)
{}

// The reader thread uses this object, so it is stopped and joined before the members go.
LiveSource::~LiveSource()
{
    Stop();
}

void LiveSource::Start()
{
    // To be called once: assigning to a std::thread that is still joinable terminates the program.
    reader_ = std::thread([this] { Run(); });
}

void LiveSource::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        Change();
    }
    // Joined outside the lock, since the reader needs mutex_ to notice stopping_ and finish.
    if (reader_.joinable()) reader_.join();
}

// The caller holds mutex_. Setting cancel_ makes a blocked Read return STATUS_CANCELLED, and the
// notification wakes Run and every waiter to look at the new state.
void LiveSource::Change()
{
    cancel_ = true;
    changed_.notify_all();
}

bool LiveSource::AddViewer(int most)
{
    std::lock_guard lock(mutex_);
    if (viewers_ >= most) return false;
    ++viewers_;
    // Wakes the reader, which may be idle waiting for demand.
    changed_.notify_all();
    return true;
}

void LiveSource::RemoveViewer()
{
    std::lock_guard lock(mutex_);
    --viewers_;
    // The stream lingers a while after the last viewer, so a page reload does not restart it.
    if (viewers_ == 0) demandUntil_ = std::max(demandUntil_, std::chrono::steady_clock::now() + linger_);
}

bool LiveSource::Demand(std::chrono::milliseconds wait, std::string& why)
{
    std::unique_lock lock(mutex_);
    // Wanted while it starts, and for the linger time from the answer on.
    const auto before = demandUntil_;
    const std::uint64_t failuresBefore = failures_;
    // During the wait the stream is wanted for the wait plus the linger time, and never for less
    // than an earlier demand.
    demandUntil_ = std::max(before, std::chrono::steady_clock::now() + wait + linger_);
    changed_.notify_all();
    // Ends early on stop, pause, Running, or a failure counted after this call began; an older
    // failure does not end it.
    changed_.wait_for(lock, wait, [&] {
        return stopping_ || pauses_ > 0 || state_ == LiveState::Running || failures_ != failuresBefore;
    });
    // After the answer, demand shrinks back to the linger time from now unless an earlier demand
    // lasts longer: with a linger of 10 s and an answer after 2 s, the stream is wanted until 12
    // s.
    demandUntil_ = std::max(before, std::chrono::steady_clock::now() + linger_);
    if (state_ == LiveState::Running) return true;
    if (pauses_ > 0) {
        why = "the live view is paused while the gallery uses the camera";
    } else if (failures_ != failuresBefore) {
        why = "the live stream did not start: " + error_;
    } else {
        why = "the live stream did not start in time";
    }
    return false;
}

void LiveSource::SetSize(int width, int height)
{
    std::lock_guard lock(mutex_);
    // An unchanged size returns at once, so the stream is not restarted.
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    // Cancels the current read; KeepStreaming then sees the new size, the stream closes, and Run
    // opens it again at the new size.
    Change();
}

bool LiveSource::Pause(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // Pauses are counted, so each Pause needs its own Resume before the stream may start again.
    ++pauses_;
    Change();
    // True once the reader reports Paused or a stop began; on a timeout the pause count stays
    // raised until Resume.
    return changed_.wait_for(lock, wait, [&] { return stopping_ || state_ == LiveState::Paused; });
}

void LiveSource::Resume()
{
    std::lock_guard lock(mutex_);
    --pauses_;
    changed_.notify_all();
}

LiveStatus LiveSource::Status() const
{
    std::lock_guard lock(mutex_);
    return {state_, width_, height_, viewers_, error_};
}

// The caller holds mutex_; the linger time counts as demand without any viewer.
bool LiveSource::Wanted() const
{
    return viewers_ > 0 || std::chrono::steady_clock::now() < demandUntil_;
}

// The caller holds mutex_; a stop, a pause, the end of demand or a new size ends the stream.
bool LiveSource::KeepStreaming(int width, int height) const
{
    return !stopping_ && pauses_ == 0 && Wanted() && width == width_ && height == height_;
}

void LiveSource::Run()
{
    kernel::NameThisThread("live-reader");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (pauses_ > 0 || !Wanted()) {
            // A pause outranks the lack of demand, so Pause can see its Paused state.
            state_ = pauses_ > 0 ? LiveState::Paused : LiveState::Idle;
            changed_.notify_all();
            // Woken by a change; the linger time ends on its own, so look again now and then.
            changed_.wait_for(lock, std::chrono::milliseconds(200));
            continue;
        }
        state_ = LiveState::Starting;
        // The size is copied under the lock; Stream runs without it, so viewers, Demand and
        // SetSize are not held up.
        const int width = width_, height = height_;
        lock.unlock();
        std::string error;
        const bool ok = Stream(width, height, error);
        // The frame rate is forgotten after every stream end, whether or not it failed.
        hub_.StreamStopped();
        lock.lock();
        if (!ok) {
            error_ = error;
            state_ = LiveState::Failed;
            ++failures_;
            changed_.notify_all();
            // Waits kRetryAfter before the loop looks again at stop, pause and demand and tries
            // once more.
            changed_.wait_for(lock, kRetryAfter, [&] { return stopping_ || pauses_ > 0; });
        }
    }
    state_ = LiveState::Idle;
    changed_.notify_all();
}

bool LiveSource::Stream(int width, int height, std::string& error)
{
    // Looked up at each start: the host may have started, or another camera been named, meanwhile.
    const std::string host = devproto::HostDirectory(runtimeRoot_, {}, error);
    if (host.empty()) return false;
    bool missing = false;
    std::unique_ptr<capture::SocketLink> link = capture::SocketLink::Connect(host, error, missing);
    if (!link) return false;
    capture::DeviceDescription device;
    NTSTATUS status = capture::DescribeDevice(*link, device);
    if (!NT_SUCCESS(status)) {
        error = "no stream information: " + driverhost::StatusText(status);
        return false;
    }
    const capture::VideoFormat* format = capture::FindFormat(device, width, height);
    if (format == nullptr) {
        error = "the camera offers no " + std::to_string(width) + "x" + std::to_string(height) + " format";
        return false;
    }
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    status = capture::NegotiateFormat(*link, *format, negotiated);
    if (!NT_SUCCESS(status)) {
        error = "the driver did not agree on the format: " + driverhost::StatusText(status);
        return false;
    }
    std::unique_ptr<capture::CaptureStream> stream =
        capture::CaptureStream::Open(*link, negotiated, format->defaultFrameInterval, error, &status);
    if (!stream) {
        if (!NT_SUCCESS(status))
            error = "the stream did not open (another program may have it): " + driverhost::StatusText(status);
        return false;
    }
    status = stream->SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status)) {
        error = "the stream did not start: " + driverhost::StatusText(status);
        return false;
    }
    std::vector<std::uint8_t> image;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // Checked before every read; breaking out closes the stream and counts as a normal
            // end.
            if (!KeepStreaming(width, height)) break;
            state_ = LiveState::Running;
            error_.clear();
            // Cleared under the lock before the read, so any Change made after this check cancels
            // the read.
            cancel_ = false;
            changed_.notify_all();
        }
        const capture::ReadResult read = stream->Read(image, kReadLimit, &cancel_);
        // A cancelled read goes back to KeepStreaming, which decides whether to carry on.
        if (read.status == STATUS_CANCELLED) continue;
        if (!NT_SUCCESS(read.status)) {
            error = "a live read failed: " + driverhost::StatusText(read.status);
            return false;
        }
        // Empty or short reads are skipped without ending the stream.
        if (read.dataUsed == 0 || read.dataUsed != image.size()) continue;
        auto frame = std::make_shared<LiveFrame>();
        frame->readTime = std::chrono::steady_clock::now();
        frame->width = stream->width();
        // The stream's height may be reported negative; its magnitude is the number of rows.
        frame->height = std::abs(stream->height());
        if (!encoder_.Encode(image, frame->width, frame->height, jpegQuality_, frame->jpeg)) {
            error = "a live frame could not be encoded as JPEG";
            return false;
        }
        // Numbered only once encoding has succeeded, so published frames run 1, 2, ... in order.
        frame->sequence = ++sequence_;
        frame->bgrBottomUp = std::move(image);
        // Puts the moved-from vector back into a known empty state for the next read.
        image = {};
        hub_.Publish(std::move(frame), read.dropCount);
    }
    // Closing stops the stream and lets the driver keep its settings.
    stream->Close();
    return true;
}

}  // namespace camweb
