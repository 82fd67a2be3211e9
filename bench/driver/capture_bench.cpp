// Live capture through the driver at the simulated full-speed bandwidth, per format: sustained
// frame rate, drops, driver CPU time per delivered frame, and the latency from the camera
// finishing a frame to the capture read returning it. Run it from the release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_client/capture_stream.h"
#include "capture_client/embedded_host.h"
#include "capture_client/format_list.h"
#include "capture_client/thread_cpu.h"
#ifdef CAMDEV_BENCH_LIBUSB
#include "sim_camera_over_libusb.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Totals for one format on one path. Counters and CPU seconds are differences taken over the timed
// window only, so the warm-up reads are not counted. Latencies are in milliseconds.
struct Figures {
    int pictures = 0;
    int emptyReads = 0;
    double seconds = 0;
    // This is relative to the drop count of the first successful read in the window, not the
    // driver's running total.
    long long driverDrops = 0;
    unsigned long long cameraSent = 0, cameraDropped = 0;
    // driverCpu is not measured directly. It is what is left of the process CPU once the camera,
    // client and path thread times are subtracted.
    double driverCpu = 0, cameraCpu = 0, clientCpu = 0, pathCpu = 0;
    std::vector<double> sentLatencyMs, readoutLatencyMs;
    // Reads that had no presentation time, or had no camera frame sent at or before their stamp.
    // They count as pictures but add no latency sample.
    int unmatched = 0;
};

// Takes a copy, sorts it, and picks the nearest-rank index round(p * (n - 1)), clamped to the last
// element. With 200 values, p = 0.99 gives 197.01 + 0.5, truncated to index 197, and p = 0.5 gives
// index 100. An empty list gives 0, so a format with no matched reads prints zero latencies.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

// The frame a read delivered is the newest one whose last byte was on the bus before the driver
// stamped it complete (the presentation time); both times are taken back to the camera's clock.
void NoteLatency(capture::EmbeddedHost& host, const capture::CaptureStream& stream, const capture::ReadResult& read,
                 Figures& figures)
{
    // The camera clock is read right after the read returned. Both latency figures end at this
    // instant.
    const camera::Micros returned = host.camera().now();
    // ClockTime and presentationTime are in 100 ns units, so this is how long ago the driver
    // stamped the frame.
    const LONGLONG sinceStamp100ns = stream.ClockTime() - read.presentationTime;
    // Dividing by 10 turns 100 ns units into microseconds. A difference of 250000 (25 ms) moves
    // the stamp 25000 us back from the return time on the camera clock.
    const camera::Micros stamped = returned - camera::Micros{sinceStamp100ns / 10};
    const std::vector<camera::FrameTiming> timings = host.camera().frameTimings();
    const camera::FrameTiming* delivered = nullptr;
    // Keeps the last entry in list order whose last byte was sent at or before the stamp. Frames
    // with no sentAt (never put on the bus) are skipped.
    for (const camera::FrameTiming& timing : timings) {
        if (timing.sentAt && *timing.sentAt <= stamped) delivered = &timing;
    }
    // A presentation time of zero or less means the driver gave no stamp, so no frame can be
    // matched.
    if (read.presentationTime <= 0 || delivered == nullptr) {
        ++figures.unmatched;
        return;
    }
    // Sent latency runs from the frame's last byte on the bus. Readout latency, on the next line,
    // runs from the sensor read-out, so it is always at least as long when readoutAt precedes
    // sentAt.
    figures.sentLatencyMs.push_back(std::chrono::duration<double, std::milli>(returned - *delivered->sentAt).count());
    figures.readoutLatencyMs.push_back(
        std::chrono::duration<double, std::milli>(returned - delivered->readoutAt).count());
}

// Runs one format on one path for `seconds` after a 2 s warm-up and fills `figures`. It returns
// false when the host, format negotiation or stream start fails, or when the libusb path is
// requested in a build without it.
bool Measure(int width, int height, double seconds, bool overLibusb, Figures& figures)
{
    capture::HostOptions options;
#ifdef CAMDEV_BENCH_LIBUSB
    if (overLibusb) {
        // Wraps the simulated camera in the libusb path. The aliasing shared_ptr points at the
        // path's backend but owns the whole path object, so it stays alive as long as the host
        // holds the backend. An empty error string means success; any text makes the callback
        // return null.
        options.reachCamera = [](kernel::SimUsbBackend& camera, std::string& error) {
            auto path = std::make_shared<usbdevfs::SimCameraOverLibusb>(camera);
            error = path->error();
            return error.empty() ? std::shared_ptr<kernel::UsbDeviceBackend>(path, &path->backend()) : nullptr;
        };
    }
#else
    // Without libusb support this path cannot be measured, and main counts the false return as a
    // failure.
    if (overLibusb) return false;
#endif
    options.camera.storedPictures = false;
    // A private store: the bench must not pick up or change anyone's settings.
    char directory[] = "/tmp/capture-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so `directory` holds the real path from here on. The
    // same array is removed at the end.
    if (mkdtemp(directory) == nullptr) return false;
    options.registryPath = std::string(directory) + "/registry.db";
    std::string error;
    auto host = capture::EmbeddedHost::Start(options, error);
    if (!host) {
        std::fprintf(stderr, "capture_bench: %s\n", error.c_str());
        return false;
    }
    capture::DeviceDescription device;
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    const capture::VideoFormat* format = nullptr;
    // The conditions short-circuit. `format` is assigned inside the condition and is only non-null
    // once DescribeDevice has succeeded. Any failing step prints the same "no format" message.
    if (capture::DescribeDevice(*host, device) != STATUS_SUCCESS ||
        (format = capture::FindFormat(device, width, height)) == nullptr ||
        capture::NegotiateFormat(*host, *format, negotiated) != STATUS_SUCCESS) {
        std::fprintf(stderr, "capture_bench: no %dx%d format\n", width, height);
        return false;
    }
    // The fastest rate the format allows: the camera and the bus then set the pace.
    auto stream = capture::CaptureStream::Open(*host, negotiated, format->minFrameInterval, error);
    // `error` is filled only by Open. If SetState fails, the message shows whatever Open left in
    // it.
    if (!stream || stream->SetState(KSSTATE_RUN) != STATUS_SUCCESS) {
        std::fprintf(stderr, "capture_bench: the stream did not start: %s\n", error.c_str());
        return false;
    }
    std::vector<std::uint8_t> image;
    // Warm-up: exposure settles and the first (undecoded) frame goes by.
    for (const auto warm = Clock::now() + std::chrono::seconds(2); Clock::now() < warm;) stream->Read(image);

    // The client thread is the one calling Read. Its CPU time is taken out of the driver's share
    // below.
    const pid_t client = capture::CurrentThreadId();
    auto threadsCpu = [](const std::vector<pid_t>& threads) {
        double sum = 0;
        for (pid_t id : threads) sum += capture::ThreadCpuSeconds(id);
        return sum;
    };
    auto cameraCpu = [&] { return threadsCpu(host->cameraThreads()); };
    auto pathCpu = [&] { return threadsCpu(host->pathThreads()); };
    // Every baseline is taken after the warm-up, so the CPU figures cover only the timed loop.
    const double process0 = capture::ProcessCpuSeconds(), camera0 = cameraCpu(), path0 = pathCpu(),
                 client0 = capture::ThreadCpuSeconds(client);
    const unsigned long long sent0 = host->camera().framesSent(), dropped0 = host->camera().framesDropped();
    // -1 marks "not yet seen". The first successful read's drop count becomes the baseline, so
    // drops during warm-up are not counted.
    long long drops0 = -1;
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const capture::ReadResult read = stream->Read(image);
        // Failed or empty reads are counted but neither timed nor used for latency.
        if (read.status != STATUS_SUCCESS || read.dataUsed == 0) {
            ++figures.emptyReads;
            continue;
        }
        if (drops0 < 0) drops0 = read.dropCount;
        figures.driverDrops = read.dropCount - drops0;
        ++figures.pictures;
        NoteLatency(*host, *stream, read, figures);
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cameraSent = host->camera().framesSent() - sent0;
    figures.cameraDropped = host->camera().framesDropped() - dropped0;
    figures.cameraCpu = cameraCpu() - camera0;
    figures.clientCpu = capture::ThreadCpuSeconds(client) - client0;
    figures.pathCpu = pathCpu() - path0;
    // For example, 2.0 s of process CPU minus 0.5 camera, 0.2 client and 0.3 path leaves 1.0 s
    // charged to the driver host.
    figures.driverCpu =
        capture::ProcessCpuSeconds() - process0 - figures.cameraCpu - figures.clientCpu - figures.pathCpu;
    // The stream is released before the host it was opened on. The temporary store is then
    // deleted, and any error is ignored.
    stream.reset();
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // atof returns 0 for text that is not a number, so bad input is rejected by the check below.
    // The negated comparison also rejects NaN.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: capture_bench [seconds per format]\n");
        return 2;
    }
    // false selects the bus driving the simulated camera directly, which is always measured. true
    // (libusb) is added only when the emulated USB node is available.
    std::vector<bool> paths{false};
#ifdef CAMDEV_BENCH_LIBUSB
    std::string why;
    if (usbdevfs::UmockdevCamera::Available(why))
        paths.push_back(true);
    else
        std::printf("libusb path left out: %s\n", why.c_str());
#endif
    std::printf("%-8s %-6s %7s %6s %9s %11s %11s %10s %10s %10s %9s %9s %9s %9s\n", "format", "bus", "frames", "fps",
                "drops*", "cam sent", "cam dropped", "drv ms/fr", "path ms/fr", "cam ms/fr", "lat p50", "lat p99",
                "rd p50", "rd p99");
    int failures = 0;
    // Each format is measured on each available path, one Measure call per pair.
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{320, 240}}) {
        for (const bool overLibusb : paths) {
            Figures f;
            // A run with no pictures also counts as a failure, which keeps the per-frame figures
            // below from dividing by zero.
            if (!Measure(width, height, seconds, overLibusb, f) || f.pictures == 0) {
                ++failures;
                continue;
            }
            char name[16];
            std::snprintf(name, sizeof name, "%dx%d", width, height);
            // Per-frame CPU columns are 1000 * seconds / pictures. For example, 0.6 s of driver
            // CPU over 300 pictures prints 2.00 ms per frame.
            std::printf("%-8s %-6s %7d %6.1f %9lld %11llu %11llu %10.2f %10.2f %10.2f %9.1f %9.1f %9.1f %9.1f\n", name,
                        overLibusb ? "libusb" : "sim", f.pictures, f.pictures / f.seconds, f.driverDrops, f.cameraSent,
                        f.cameraDropped, 1000 * f.driverCpu / f.pictures, 1000 * f.pathCpu / f.pictures,
                        1000 * f.cameraCpu / f.pictures, Percentile(f.sentLatencyMs, 0.5),
                        Percentile(f.sentLatencyMs, 0.99), Percentile(f.readoutLatencyMs, 0.5),
                        Percentile(f.readoutLatencyMs, 0.99));
            if (f.unmatched > 0)
                std::printf("  %d reads not matched to a camera frame (left out of the latency)\n", f.unmatched);
        }
    }
    std::printf("drops*: the driver's drop count (frame intervals of the requested 30/20 fps without a picture);\n"
                "cam sent/dropped: frames the camera put on the bus / lost because the bus was still busy;\n");
    std::printf("drv ms/fr: driver-host CPU per delivered frame (process CPU minus the camera's bus thread, the\n"
                "path's threads and this client thread); path ms/fr: libusb's event thread and the emulated USB\n"
                "node's ioctl handler (what the kernel does for a real camera); bus sim: the bus drives the\n"
                "simulated camera directly; lat: camera put the frame's last byte on the bus -> read returned (ms);\n"
                "rd: sensor read-out of the frame -> read returned (ms).\n");
    // The exit status is the number of failed measurements, so 0 means every format on every path
    // produced pictures.
    return failures;
}
