// What the PipeWire bridge adds to every VGA frame, BGR and I420: its CPU time per delivered frame
// (conversion, buffer handling, its PipeWire threads) and the latency from the driver's read
// returning to a consumer's process callback holding the buffer (median, 99th percentile).
// A private PipeWire session is started for it; the consumer is a pw_stream of its own context in
// this process, so its threads are told apart from the bridge's. Run it from the release build.
#include <benchmark/benchmark.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "camera_node.h"
#include "capture_client/thread_cpu.h"
#include "pipewire_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using campipewire::PixelFormat;
// VGA frame size; the 33333-µs period below gives 30 frames a second.
constexpr int kWidth = 640, kHeight = 480;
constexpr std::chrono::microseconds kFramePeriod{33333};
// The node is created under this name and the consumer targets the same name, so the session links
// the two.
const char* const kNodeName = "zv_camera.bench";

// Picks a value from a sorted copy at an index rounded down: for 300 values, p = 0.99 gives index
// 296 (299 × 0.99 = 296.01); no values gives 0.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1)))];
}

// One pw_thread_loop with its context and core: the bridge's or the consumer's side.
struct Side {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    std::vector<pid_t> threads;  // the threads this side started

    // Threads are told apart by listing the process's threads before the loop starts and again
    // after it connected; every thread new in the second list is credited to this side.
    bool Start(const char* name)
    {
        const std::vector<pid_t> before = capture::ThreadIds();
        loop = pw_thread_loop_new(name, nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        // On failure loop is already set, so the caller's Stop still tears down whatever was
        // created.
        if (context == nullptr || pw_thread_loop_start(loop) < 0) return false;
        // The loop thread already runs, so connecting is done with the loop lock held.
        pw_thread_loop_lock(loop);
        core = pw_context_connect(context, nullptr, 0);
        pw_thread_loop_unlock(loop);
        const std::set<pid_t> old(before.begin(), before.end());
        for (pid_t id : capture::ThreadIds()) {
            if (!old.count(id)) threads.push_back(id);
        }
        // The thread list is filled even when connecting failed; only the core decides the result.
        return core != nullptr;
    }
    // The loop thread is stopped first so nothing runs on it while the core and context are
    // released; a second call returns at once because loop is cleared.
    void Stop()
    {
        if (loop == nullptr) return;
        pw_thread_loop_stop(loop);
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
        loop = nullptr;
    }
    // Read fresh on each call; callers take the difference around the measured span.
    double CpuSeconds() const
    {
        double sum = 0;
        for (pid_t id : threads) sum += capture::ThreadCpuSeconds(id);
        return sum;
    }
};

// The camera side as the node sees it: it only notes that a consumer streams.
class Requests final : public campipewire::NodeRequests {
public:
    // The stream choice is ignored; the benchmark only waits for streaming to turn true before
    // sending frames.
    void StartCamera(const campipewire::StreamChoice&) override { streaming = true; }
    void StopCamera() override { streaming = false; }
    void ChangeControls(const std::vector<campipewire::ControlChange>&) override {}
    std::atomic<bool> streaming{false};
};

// A consumer that records when each picture number reached its process callback.
class Consumer {
public:
    // Creates an input stream that autoconnects to the node named kNodeName, offering one format:
    // the given pixel format at 640×480 and any rate from 0 to 1000 per second, preferring 30.
    // Buffers are mapped so the process callback can read chunk sizes; the caller holds the
    // consumer loop's lock.
    bool Connect(pw_core* core, PixelFormat format)
    {
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, kNodeName, nullptr);
        stream_ = pw_stream_new(core, "bridge-bench-consumer", props);
        // The events table is built once in a static, so it outlives every stream that listens
        // with it.
        static const pw_stream_events kEvents = [] {
            pw_stream_events events{};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.param_changed = &Consumer::OnParamChanged;
            events.process = &Consumer::OnProcess;
            return events;
        }();
        pw_stream_add_listener(stream_, &listener_, &kEvents, this);
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_rectangle size{kWidth, kHeight};
        const spa_fraction rate{30, 1}, slowest{0, 1}, fastest{1000, 1};
        const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(campipewire::SpaVideoFormat(format)), SPA_FORMAT_VIDEO_size,
            SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)))};
        return pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                                 static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                 params, 1) == 0;
    }
    void Destroy()
    {
        if (stream_ != nullptr) pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    // Waits for the picture `number`; its arrival time, or nothing after `limit`.
    std::optional<Clock::time_point> WaitFor(std::uint64_t number, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        // The predicate needs the exact number: if a later picture overwrote seen_ first, this
        // wait runs out and returns nothing.
        if (!arrived_.wait_for(lock, limit, [&] { return seen_ == number; })) return std::nullopt;
        return at_;
    }
    std::uint64_t buffers() const { return buffers_; }

private:
    // Once a format is fixed (a null param means it was cleared), the consumer asks for the meta
    // that BuildHeaderMeta describes, which OnProcess needs to find the header.
    static void OnParamChanged(void* data, uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Consumer*>(data);
        if (id != SPA_PARAM_Format || param == nullptr) return;
        std::uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* meta = campipewire::BuildHeaderMeta(builder);
        pw_stream_update_params(self->stream_, &meta, 1);
    }
    // Runs on the consumer loop's thread for each buffer the stream has ready.
    static void OnProcess(void* data)
    {
        auto* self = static_cast<Consumer*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        if (buffer == nullptr) return;
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
        // A buffer with an empty first chunk still counts in buffers_ but signals no arrival; only
        // a filled buffer with a header updates the number and time.
        const bool full = buffer->buffer->datas[0].chunk->size > 0;
        ++self->buffers_;
        if (header != nullptr && full) {
            std::lock_guard lock(self->mutex_);
            // WaitFor compares this header sequence with the picture number send() gave the frame.
            self->seen_ = header->seq;
            self->at_ = Clock::now();
            self->arrived_.notify_all();
        }
        // Every dequeued buffer goes back to the stream, filled or not, so the stream keeps
        // buffers to fill.
        pw_stream_queue_buffer(self->stream_, buffer);
    }

    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::mutex mutex_;
    std::condition_variable arrived_;
    // Atomic because buffers() reads it on the benchmark thread while the loop thread increments
    // it.
    std::atomic<std::uint64_t> buffers_{0};
    std::uint64_t seen_ = 0;  // guarded by mutex_
    Clock::time_point at_;    // guarded by mutex_
};

// A pw_loop_invoke callback: it runs on the bridge loop's thread and tells the node that frames
// now holds a new frame.
int FrameArrived(spa_loop*, bool, uint32_t, const void*, size_t, void* node)
{
    static_cast<campipewire::CameraNode*>(node)->FrameArrived();
    return 0;
}

// Measures one pixel format per run: frames are put into the shared LatestFrame, announced to the
// node on the bridge loop's thread, and timed until the consumer's process callback sees each one.
void VgaFrames(benchmark::State& state)
{
    const PixelFormat format = static_cast<PixelFormat>(state.range(0));
    state.SetLabel(campipewire::FormatName(format));
    Side bridgeSide, consumerSide;
    // Both sides are stopped, as the first may have started before the second failed; Stop returns
    // at once for a side never started.
    if (!bridgeSide.Start("bridge") || !consumerSide.Start("consumer")) {
        bridgeSide.Stop();
        consumerSide.Stop();
        return state.SkipWithError("PipeWire does not answer");
    }
    campipewire::CameraInfo info;
    // One 640×480 size, with the same 333333 step that each frame's presentation time advances by
    // below.
    info.sizes.push_back({kWidth, kHeight, 333333, {333333}});
    campipewire::LatestFrame frames;
    Requests requests;
    Consumer consumer;
    std::unique_ptr<campipewire::CameraNode> node;
    std::string error;
    // The node is created, and later destroyed, with the bridge loop locked because that loop's
    // thread is running.
    pw_thread_loop_lock(bridgeSide.loop);
    node = campipewire::CameraNode::Create(bridgeSide.core, {kNodeName, "bench camera"}, info, requests, frames, error);
    pw_thread_loop_unlock(bridgeSide.loop);
    pw_thread_loop_lock(consumerSide.loop);
    // Without a node the consumer is never connected, and error holds the node's message.
    const bool connected = node && consumer.Connect(consumerSide.core, format);
    pw_thread_loop_unlock(consumerSide.loop);

    // A picture with some content: the conversions cost the same for any content.
    campipewire::Frame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.bgr.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
    // The i / 1920 term makes rows differ, 1920 bytes being one 640-pixel BGR row.
    for (std::size_t i = 0; i < frame.bgr.size(); ++i) frame.bgr[i] = static_cast<std::uint8_t>(i * 7 + i / 1920);

    std::vector<double> latencyMs;
    std::uint64_t number = 0;
    // Streaming turns true only when the node calls StartCamera; this waits up to 10 s for that.
    bool failed = !connected ||
                  !campipewire::test::WaitUntil([&] { return requests.streaming.load(); }, std::chrono::seconds(10));
    if (failed) state.SkipWithError(connected ? "the consumer never streamed" : error.c_str());
    // Each frame gets the next picture number, a presentation time of number × 333333 and the
    // current time; the time is taken before Put, so the latency includes the store and the
    // hand-off to the loop thread.
    auto send = [&] {
        frame.pictureNumber = static_cast<LONGLONG>(++number);
        frame.presentationTime = frame.pictureNumber * 333333;
        frame.arrival = Clock::now();
        const Clock::time_point sent = frame.arrival;
        // Put comes before the invoke so the node finds the frame when told; the invoke does not
        // wait for the callback to run.
        frames.Put(frame);
        // As the bridge does: the node hears of the frame on its loop's own thread.
        pw_loop_invoke(pw_thread_loop_get_loop(bridgeSide.loop), &FrameArrived, 0, nullptr, 0, false, node.get());
        return sent;
    };
    // Until the consumer's buffers are in place, frames may find none: they are sent until one arrives.
    if (!failed && !campipewire::test::WaitUntil(
                       [&] {
                           // Each attempt sends a fresh number and waits 100 ms for exactly that
                           // one, so a frame that found no buffer is simply superseded.
                           send();
                           return consumer.WaitFor(number, std::chrono::milliseconds(100)).has_value();
                       },
                       std::chrono::seconds(10))) {
        // Once failed, every timed iteration below does nothing and the counters come out as 0.
        failed = true;
        state.SkipWithError(("no frame arrived; consumer buffers " + std::to_string(consumer.buffers())).c_str());
    }
    // The CPU baseline is taken after the warm-up frames, so only the timed frames count.
    const double cpu0 = bridgeSide.CpuSeconds();
    Clock::time_point next = Clock::now();
    for (auto _ : state) {
        if (failed) continue;
        // Frames come at the camera's fastest rate, 30 a second, never faster.
        std::this_thread::sleep_until(next);
        // next is set from the time after the sleep, so a slow iteration delays the following
        // frames instead of letting them catch up; sends are never closer than 33.333 ms.
        next = Clock::now() + kFramePeriod;
        const Clock::time_point sent = send();
        // A frame not seen within one second ends the measurements for this run.
        const auto arrived = consumer.WaitFor(number, std::chrono::seconds(1));
        if (!arrived) {
            failed = true;
            state.SkipWithError("a frame did not arrive");
            continue;
        }
        latencyMs.push_back(std::chrono::duration<double, std::milli>(*arrived - sent).count());
    }
    const double cpu = bridgeSide.CpuSeconds() - cpu0;
    // Bridge-thread CPU divided by the frames that arrived; the benchmark thread's own Put is not
    // part of it.
    state.counters["bridge_cpu_ms_per_frame"] =
        latencyMs.empty() ? 0 : 1000 * cpu / static_cast<double>(latencyMs.size());
    state.counters["latency_p50_ms"] = Percentile(latencyMs, 0.5);
    state.counters["latency_p99_ms"] = Percentile(latencyMs, 0.99);

    // Teardown order: the consumer's stream, then the node, each under its own loop's lock, and
    // only then the loops themselves.
    pw_thread_loop_lock(consumerSide.loop);
    consumer.Destroy();
    pw_thread_loop_unlock(consumerSide.loop);
    pw_thread_loop_lock(bridgeSide.loop);
    node.reset();
    pw_thread_loop_unlock(bridgeSide.loop);
    consumerSide.Stop();
    bridgeSide.Stop();
}

// The conversion alone, one VGA frame from the driver's bottom-up BGR: the bulk of the CPU time
// the bridge adds, measured without PipeWire.
void VgaConversion(benchmark::State& state)
{
    // Same content as VgaFrames; only the conversion into a buffer of FrameBytes size is timed.
    const PixelFormat format = static_cast<PixelFormat>(state.range(0));
    state.SetLabel(campipewire::FormatName(format));
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>(i * 7 + i / 1920);
    std::vector<std::uint8_t> out(campipewire::FrameBytes(format, kWidth, kHeight));
    for (auto _ : state) {
        campipewire::ConvertFrame(format, bgr, kWidth, kHeight, out);
        // These keep the compiler from dropping the conversion as unused work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// Five repetitions of each format, reporting only their aggregates.
BENCHMARK(VgaConversion)
    ->Arg(static_cast<int>(PixelFormat::BGR))
    ->Arg(static_cast<int>(PixelFormat::I420))
    ->Arg(static_cast<int>(PixelFormat::YUY2))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// 300 frames at 30 a second: about ten seconds per format.
BENCHMARK(VgaFrames)
    ->Arg(static_cast<int>(PixelFormat::BGR))
    ->Arg(static_cast<int>(PixelFormat::I420))
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The private PipeWire session is started before pw_init and stays alive for every benchmark; if
// it cannot start, the program exits with 1.
int main(int argc, char** argv)
{
    campipewire::test::PipewireSession session;
    std::string error;
    if (!session.Start(error)) {
        std::fprintf(stderr, "no private PipeWire session: %s\n", error.c_str());
        return 1;
    }
    pw_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pw_deinit();
    return 0;
}
