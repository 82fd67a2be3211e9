// The bridge's camera thread: discovery, the capture stream while someone watches, reads and
// control changes, all through camdriverd's capture socket.
#include "camera_worker.h"

#include <algorithm>
#include <cmath>

#include "driver_host/status_text.h"
#include "capture_client/format_list.h"
#include "capture_client/property_client.h"
#include "controls.h"
#include "kernel/log.h"
#include "kernel/thread_name.h"

namespace campipewire {
namespace {

using kernel::Log;
using Level = kernel::LogLevel;

// Frame intervals are in 100-ns units, so this divided by an interval gives frames per second: an
// interval of 333333 logs as 30.0 fps.
constexpr double kHundredNs = 1e7;

// Serve compares the wanted choice with the running one using this test; any difference in width,
// height or interval closes the stream so it reopens with the new choice.
bool SameChoice(const StreamChoice& a, const StreamChoice& b)
{
    return a.width == b.width && a.height == b.height && a.interval == b.interval;
}

// The value a client asked for, brought into the driver's range and onto its steps.
LONG Fit(const capture::PropertyRange& range, LONG value)
{
    // Clamps first, then rounds down onto the step grid counted from the minimum. With minimum 0,
    // maximum 255, step 10 and a request of 257, the value clamps to 255 and ends as 250.
    const LONG clamped = std::clamp(value, range.minimum, range.maximum);
    // A step of 0 is treated as 1, so the division below never divides by zero.
    const LONG step = static_cast<LONG>(std::max<ULONG>(range.step, 1));
    return range.minimum + (clamped - range.minimum) / step * step;
}

}  // namespace

CameraWorker::CameraWorker(std::string runtimeDir, CameraEvents& events, LatestFrame& frames, WorkerTiming timing)
    : runtimeDir_(std::move(runtimeDir)), events_(events), frames_(frames), timing_(timing)
{
    // The thread starts in the body, after every member is initialised, so Run never sees a
    // half-built worker.
    thread_ = std::thread([this] { Run(); });
}

CameraWorker::~CameraWorker()
{
    {
        std::lock_guard lock(mutex_);
        // Setting stop under the lock means a Pause that is waiting on its predicate cannot miss
        // it.
        stop_ = true;
    }
    // This cancels a read that is blocking in ReadFrame, so join does not wait out a whole read.
    // After the loop ends, Run closes any open stream.
    interrupt_ = true;
    wake_.notify_all();
    thread_.join();
}

void CameraWorker::Watch(const StreamChoice& choice)
{
    {
        std::lock_guard lock(mutex_);
        wanted_ = choice;
        requested_ = true;
    }
    // The interrupt cuts short a read in progress, so Serve takes up the new choice at once
    // instead of after the next frame.
    interrupt_ = true;
    wake_.notify_all();
}

void CameraWorker::Unwatch()
{
    {
        std::lock_guard lock(mutex_);
        wanted_.reset();
        requested_ = true;
    }
    interrupt_ = true;
    wake_.notify_all();
}

void CameraWorker::ChangeControls(const std::vector<ControlChange>& changes)
{
    {
        std::lock_guard lock(mutex_);
        // New changes are appended in order, so later values for the same control are set after
        // earlier ones. No interrupt is raised, so a read in progress finishes first.
        changes_.insert(changes_.end(), changes.begin(), changes.end());
        requested_ = true;
    }
    wake_.notify_all();
}

void CameraWorker::Run()
{
    kernel::NameThisThread("camera-worker");
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
        }
        // Without a link, the host is looked for again after each retry period until Discover
        // succeeds.
        if (!link_) {
            if (!Discover()) Pause(timing_.retry);
            continue;
        }
        // A dead camera keeps its link, and only WaitForCamera runs until the camera starts again
        // or the host is lost.
        if (dead_) {
            WaitForCamera();
            continue;
        }
        const Outcome outcome = Serve();
        // Gone drops the link, so the next pass rediscovers the host. Dead keeps the link and
        // marks the camera dead.
        if (outcome == Outcome::Gone) Lose();
        if (outcome == Outcome::Dead) Bury();
    }
    CloseStream();
}

void CameraWorker::Pause(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, limit, [this] { return stop_ || requested_; });
}

bool CameraWorker::Gone(NTSTATUS status)
{
    return status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_DELETE_PENDING;
}

bool CameraWorker::Dead(NTSTATUS status)
{
    return status == STATUS_IO_DEVICE_ERROR || status == STATUS_NO_SUCH_DEVICE;
}

bool CameraWorker::Discover()
{
    std::string error;
    bool missing = false;
    // missingLogged_ limits the warning to once per absence; it is reset only after a full
    // discovery succeeds.
    std::unique_ptr<capture::SocketLink> link = capture::SocketLink::Connect(runtimeDir_, error, missing);
    if (!link) {
        if (!missingLogged_) Log(Level::Warning, "no camera yet: %s; waiting for camdriverd", error.c_str());
        missingLogged_ = true;
        return false;
    }
    capture::DeviceDescription device;
    NTSTATUS status = capture::DescribeDevice(*link, device);
    if (!NT_SUCCESS(status)) {
        if (!missingLogged_) {
            Log(Level::Warning, "camdriverd at %s gives no stream information (%s); trying again", runtimeDir_.c_str(),
                driverhost::StatusText(status).c_str());
        }
        missingLogged_ = true;
        return false;
    }
    CameraInfo info;
    for (const capture::VideoFormat& format : device.formats) {
        std::vector<LONGLONG> listed;
        OfferedSize size{format.width, format.height, format.defaultFrameInterval, {}};
        // Listed frame rates are kept only within the format's range. If the list is empty or
        // fails, the default interval is used, so every size offers at least one interval.
        if (NT_SUCCESS(capture::ListFrameRates(*link, format, listed))) {
            size.intervals = capture::IntervalsInRange(format, listed);
        }
        if (size.intervals.empty()) size.intervals.push_back(format.defaultFrameInterval);
        info.sizes.push_back(std::move(size));
    }
    const std::span<const KSPROPERTY_SET> sets(device.propertySets, device.propertySetCount);
    for (const ControlName& name : PublishedControls()) {
        const capture::NamedProperty* property = capture::FindProperty(name.setting);
        const auto range = property ? capture::FindRange(sets, *property->set, property->id) : std::nullopt;
        // Published controls with no matching driver property are skipped as well.
        if (!range) continue;  // the driver announces no range: nothing to publish
        capture::PropertyValue value;
        status = capture::GetProperty(*link, *property, value);
        // Only a vanished host aborts discovery. Any other read failure falls back to the driver's
        // default, or to the minimum when there is no default.
        if (Gone(status)) return false;
        const LONG current = NT_SUCCESS(status) ? value.value : range->defaultValue.value_or(range->minimum);
        info.controls.push_back({name.spaId, property, *range, current});
    }
    // A camera with no sizes is not published, and nothing is committed to the members before this
    // point.
    if (info.sizes.empty()) return false;
    link_ = std::move(link);
    device_ = std::move(device);
    info_ = std::move(info);
    missingLogged_ = false;
    Log(Level::Info, "camera found at %s: %zu sizes, %zu controls", runtimeDir_.c_str(), info_.sizes.size(),
        info_.controls.size());
    events_.CameraArrived(info_);
    return true;
}

void CameraWorker::Bury()
{
    CloseStream();
    frames_.Clear();
    // The link is kept, and pending changes are dropped because a dead camera cannot apply them.
    dead_ = true;
    {
        std::lock_guard lock(mutex_);
        changes_.clear();
    }
    Log(Level::Warning, "the camera stopped working (unplugged?); waiting for it to come back");
    events_.CameraGone();
}

// A camera that stopped working while its host stays: it is back when a stream starts again (or
// another client has one), or when the host restarts.
void CameraWorker::WaitForCamera()
{
    Pause(timing_.retry);
    // Only a vanished host ends the wait with Lose. A dead camera with its host still running
    // keeps being probed.
    if (!StillThere()) {
        Lose();
        return;
    }
    const OfferedSize& size = Smallest();
    std::unique_ptr<capture::CaptureStream> probe;
    // A probe of the smallest size tests the camera. Busy counts as working: another client is
    // streaming from it.
    const Outcome outcome = Open({size.width, size.height, size.defaultInterval}, probe);
    if (outcome == Outcome::Gone) {
        Lose();
        return;
    }
    // Still dead: the next pass of Run pauses and probes again.
    if (outcome == Outcome::Dead) return;
    if (probe) probe->Close();
    dead_ = false;
    Log(Level::Info, "the camera works again");
    events_.CameraArrived(info_);
}

const OfferedSize& CameraWorker::Smallest() const
{
    // Picks by pixel area, and the first of equal sizes wins. This relies on the non-empty size
    // list that Discover guarantees.
    return *std::min_element(info_.sizes.begin(), info_.sizes.end(), [](const OfferedSize& a, const OfferedSize& b) {
        return a.width * a.height < b.width * b.height;
    });
}

void CameraWorker::Lose()
{
    // Clearing dead_ lets a rediscovered camera be served at once.
    dead_ = false;
    CloseStream();
    link_.reset();
    frames_.Clear();
    Log(Level::Warning, "the camera is gone (unplugged, or camdriverd stopped); waiting for it to come back");
    events_.CameraGone();
}

CameraWorker::Outcome CameraWorker::Serve()
{
    std::optional<StreamChoice> wanted;
    std::vector<ControlChange> changes;
    {
        std::lock_guard lock(mutex_);
        wanted = wanted_;
        changes.swap(changes_);
        requested_ = false;
        // Clearing the interrupt here keeps an old request from cancelling the read this pass
        // starts.
        interrupt_ = false;
    }
    if (running_ && (!wanted || !SameChoice(*wanted, *running_))) CloseStream();
    Outcome outcome = Outcome::Done;
    // A Busy open has already paused in OpenStream. The pass then goes on to the changes, which
    // will also find the camera taken.
    if (wanted && !stream_) outcome = OpenStream(*wanted);
    if (outcome == Outcome::Gone || outcome == Outcome::Dead) return outcome;
    if (!changes.empty()) {
        const Outcome applied = ApplyChanges(changes);
        if (applied == Outcome::Gone || applied == Outcome::Dead) return applied;
        if (applied == Outcome::Busy) {
            // Kept for later, before any change asked for meanwhile (the newer one wins).
            std::lock_guard lock(mutex_);
            // Put at the front, so changes queued since the snapshot are applied after these and
            // win.
            changes_.insert(changes_.begin(), changes.begin(), changes.end());
        }
    }
    if (stream_) return ReadFrame();
    Pause(timing_.retry);
    // With no stream to read, the pass ends with a pause and a presence check, so Run does not
    // spin.
    return StillThere() ? Outcome::Done : Outcome::Gone;
}

CameraWorker::Outcome CameraWorker::Open(const StreamChoice& choice, std::unique_ptr<capture::CaptureStream>& stream)
{
    const capture::VideoFormat* format = capture::FindFormat(device_, choice.width, choice.height);
    // A size the device does not describe is reported as Busy and retried, not treated as a lost
    // host.
    if (format == nullptr) return Outcome::Busy;
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    NTSTATUS status = capture::NegotiateFormat(*link_, *format, negotiated);
    if (!NT_SUCCESS(status)) return Gone(status) ? Outcome::Gone : Outcome::Busy;
    std::string error;
    stream = capture::CaptureStream::Open(*link_, negotiated, choice.interval, error, &status);
    if (!stream) {
        if (Gone(status)) return Outcome::Gone;
        // busyLogged_ keeps one warning per stretch of busy attempts; a successful start clears
        // it.
        if (!busyLogged_) {
            Log(Level::Warning, "the camera is in use by another client (%s); retrying until it is free",
                error.c_str());
        }
        busyLogged_ = true;
        return Outcome::Busy;
    }
    status = stream->SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status)) {
        // A stream that opened but would not run is dropped, so the caller's pointer stays null on
        // every outcome except Done.
        stream.reset();
        if (Gone(status)) return Outcome::Gone;
        if (Dead(status)) return Outcome::Dead;
        Log(Level::Warning, "the camera did not start (%s); retrying", driverhost::StatusText(status).c_str());
        return Outcome::Busy;
    }
    busyLogged_ = false;
    return Outcome::Done;
}

CameraWorker::Outcome CameraWorker::OpenStream(const StreamChoice& choice)
{
    const Outcome outcome = Open(choice, stream_);
    // Pausing here keeps Serve from retrying a busy camera in a tight loop.
    if (outcome == Outcome::Busy) Pause(timing_.retry);
    if (outcome != Outcome::Done) return outcome;
    running_ = choice;
    // Set on every start, because each start's first frame is skipped in ReadFrame.
    skipFirst_ = true;
    Log(Level::Info, "streaming %dx%d at %.1f fps", choice.width, choice.height,
        kHundredNs / static_cast<double>(choice.interval));
    return outcome;
}

void CameraWorker::CloseStream()
{
    if (!stream_) return;
    Log(Level::Info, "closing the camera's stream");
    const NTSTATUS status = stream_->Close();
    stream_.reset();
    // Clearing running_ and stream_ makes Serve reopen on its next pass if a stream is still
    // wanted.
    running_.reset();
    // Emptying the slot keeps the consumer from taking a frame of the stream just closed.
    frames_.Clear();
    if (NT_SUCCESS(status)) {
        Log(Level::Info, "the camera's stream is closed");
    } else {
        Log(Level::Warning, "closing the camera's stream failed: %s", driverhost::StatusText(status).c_str());
    }
}

CameraWorker::Outcome CameraWorker::ReadFrame()
{
    const capture::ReadResult read = stream_->Read(frame_.bgr, driverhost::kRequestLimit, &interrupt_);
    // A cancel raised by a request is not an error: Serve picks up the request on the next pass.
    if (read.status == STATUS_CANCELLED && interrupt_) return Outcome::Done;
    if (!NT_SUCCESS(read.status)) {
        if (Gone(read.status)) return Outcome::Gone;
        if (Dead(read.status)) return Outcome::Dead;
        Log(Level::Warning, "a read failed (%s); the stream opens again", driverhost::StatusText(read.status).c_str());
        // Closing here, with the choice still wanted, makes the next Serve open the stream again.
        CloseStream();
        return Outcome::Done;
    }
    if (read.dataUsed == 0) return Outcome::Done;
    // The driver hands the first frame after a start over undecoded.
    if (skipFirst_) {
        skipFirst_ = false;
        return Outcome::Done;
    }
    frame_.arrival = std::chrono::steady_clock::now();
    frame_.width = stream_->width();
    frame_.height = stream_->height();
    frame_.pictureNumber = read.pictureNumber;
    frame_.presentationTime = read.presentationTime;
    // Put swaps buffers, so frame_ gets the slot's old storage back for the next read.
    frames_.Put(frame_);
    events_.FrameReady();
    return Outcome::Done;
}

CameraWorker::Outcome CameraWorker::ApplyChanges(const std::vector<ControlChange>& changes)
{
    // The driver takes settings only while the camera streams: without a stream of our own it is
    // opened for the change and closed again, as camcap --set does.
    std::unique_ptr<capture::CaptureStream> brief;
    if (!stream_) {
        const OfferedSize& smallest = Smallest();
        const Outcome outcome = Open({smallest.width, smallest.height, smallest.defaultInterval}, brief);
        // Busy, Gone or Dead from the brief open is passed on unchanged; Serve keeps the changes
        // on Busy.
        if (outcome != Outcome::Done) return outcome;
    }
    for (const ControlChange& change : changes) {
        auto control = std::find_if(info_.controls.begin(), info_.controls.end(),
                                    [&](const Control& c) { return c.spaId == change.spaId; });
        // A change for a control the camera does not publish is ignored.
        if (control == info_.controls.end()) continue;
        const capture::PropertySetting setting{control->property, Fit(control->range, change.value), false};
        NTSTATUS status = capture::SetProperty(*link_, setting);
        if (Gone(status)) return Outcome::Gone;
        if (!NT_SUCCESS(status)) {
            // A failed set is only logged. The value is still read back, so the stored value stays
            // what the driver reports.
            Log(Level::Warning, "%s not set: %s", control->property->name, driverhost::StatusText(status).c_str());
        }
        capture::PropertyValue now;
        status = capture::GetProperty(*link_, *control->property, now);
        if (Gone(status)) return Outcome::Gone;
        if (NT_SUCCESS(status)) control->value = now.value;
        Log(Level::Info, "%s is now %d", control->property->name, control->value);
    }
    // Closing the stream keeps the settings in the driver's store.
    if (brief && !NT_SUCCESS(brief->Close())) Log(Level::Warning, "the stream opened for a setting did not close");
    // Reported once per batch, with the values as read back.
    events_.ControlsApplied(info_.controls);
    return Outcome::Done;
}

bool CameraWorker::StillThere()
{
    // With no control to read, presence cannot be probed, and the host is taken to be there.
    if (info_.controls.empty()) return true;
    capture::PropertyValue value;
    // Only a Gone status means the host is absent; other read failures count as present.
    return !Gone(capture::GetProperty(*link_, *info_.controls.front().property, value));
}

}  // namespace campipewire
