// VGA frames through the driver host's capture socket against the same frames from the driver in
// the client's own process: frame rate, the latency from the camera putting a frame's last byte on
// the bus to the client's read returning it (median and 99th percentile), and the driver host's
// CPU time per delivered frame. Run it from the release build.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_client/capture_stream.h"
#include "capture_client/embedded_host.h"
#include "capture_client/format_list.h"
#include "capture_client/socket_link.h"
#include "capture_client/thread_cpu.h"
#include "device_server.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Route { kEmbedded = 0, kSocket = 1 };

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1)))];
}

// The stream's master-clock time (100-ns units) minus this process's steady clock, taken from the
// quickest of a few round trips so the socket route's own trip barely counts.
double ClockOffset(capture::CaptureStream& stream)
{
    double best = 1e18, offset = 0;
    for (int i = 0; i < 8; ++i) {
        const auto before = Clock::now();
        const double master = static_cast<double>(stream.ClockTime());
        const auto after = Clock::now();
        const double trip = std::chrono::duration<double>(after - before).count();
        if (trip < best) {
            best = trip;
            const double middle =
                std::chrono::duration<double>((before + (after - before) / 2).time_since_epoch()).count();
            offset = master - middle * 1e7;
        }
    }
    return offset;
}

void VgaFrames(benchmark::State& state)
{
    const Route route = static_cast<Route>(state.range(0));
    char directory[] = "/tmp/socket-route-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr) return state.SkipWithError("no temporary directory");
    capture::HostOptions options;
    options.camera.storedPictures = false;
    options.registryPath = std::string(directory) + "/registry.db";
    std::string error;
    auto host = capture::EmbeddedHost::Start(options, error);
    if (!host) return state.SkipWithError(error.c_str());
    std::unique_ptr<camdriverd::DeviceServer> server;
    std::unique_ptr<capture::SocketLink> socket;
    if (route == kSocket) {
        server = camdriverd::DeviceServer::Start(*host, std::string(directory) + "/run", error);
        bool missing = false;
        if (server) socket = capture::SocketLink::Connect(std::string(directory) + "/run", error, missing);
        if (!socket) return state.SkipWithError(error.c_str());
    }
    capture::DriverLink& link = socket ? static_cast<capture::DriverLink&>(*socket) : *host;
    capture::DeviceDescription device;
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    const capture::VideoFormat* format = nullptr;
    if (capture::DescribeDevice(link, device) != STATUS_SUCCESS ||
        (format = capture::FindFormat(device, 640, 480)) == nullptr ||
        capture::NegotiateFormat(link, *format, negotiated) != STATUS_SUCCESS) {
        return state.SkipWithError("no 640x480 format");
    }
    // The fastest rate the format allows: the camera and the bus set the pace.
    auto stream = capture::CaptureStream::Open(link, negotiated, format->minFrameInterval, error);
    if (!stream || stream->SetState(KSSTATE_RUN) != STATUS_SUCCESS) return state.SkipWithError("no stream");
    std::vector<std::uint8_t> image;
    for (const auto warm = Clock::now() + std::chrono::seconds(2); Clock::now() < warm;) stream->Read(image);
    const double offset = ClockOffset(*stream);

    const pid_t client = capture::CurrentThreadId();
    auto cameraCpu = [&] {
        double sum = 0;
        for (pid_t id : host->cameraThreads()) sum += capture::ThreadCpuSeconds(id);
        return sum;
    };
    const double process0 = capture::ProcessCpuSeconds(), camera0 = cameraCpu(),
                 client0 = capture::ThreadCpuSeconds(client);
    std::vector<double> latencyMs;
    long long pictures = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const capture::ReadResult read = stream->Read(image);
        const camera::Micros returned = host->camera().now();
        const auto now = Clock::now();
        if (read.status != STATUS_SUCCESS || read.dataUsed == 0) continue;
        ++pictures;
        // When the driver stamped the frame, on the camera's clock; the frame it delivered is the
        // newest whose last byte was on the bus by then.
        const double nowMaster = std::chrono::duration<double>(now.time_since_epoch()).count() * 1e7 + offset;
        const camera::Micros stamped =
            returned -
            camera::Micros{static_cast<long long>((nowMaster - static_cast<double>(read.presentationTime)) / 10)};
        const camera::FrameTiming* delivered = nullptr;
        for (const camera::FrameTiming& timing : host->camera().frameTimings()) {
            if (timing.sentAt && *timing.sentAt <= stamped) delivered = &timing;
        }
        if (delivered != nullptr)
            latencyMs.push_back(std::chrono::duration<double, std::milli>(returned - *delivered->sentAt).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double clientCpu = capture::ThreadCpuSeconds(client) - client0;
    const double hostCpu = capture::ProcessCpuSeconds() - process0 - (cameraCpu() - camera0) - clientCpu;
    state.counters["fps"] = static_cast<double>(pictures) / seconds;
    state.counters["latency_p50_ms"] = Percentile(latencyMs, 0.5);
    state.counters["latency_p99_ms"] = Percentile(latencyMs, 0.99);
    state.counters["host_cpu_ms_per_frame"] = pictures > 0 ? 1000 * hostCpu / static_cast<double>(pictures) : 0;
    state.counters["client_cpu_ms_per_frame"] = pictures > 0 ? 1000 * clientCpu / static_cast<double>(pictures) : 0;
    state.SetLabel(route == kSocket ? "socket" : "embedded");
    stream.reset();
    socket.reset();
    server.reset();
    host.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

// 300 reads each: ten seconds of the camera's full VGA rate.
BENCHMARK(VgaFrames)->Arg(kEmbedded)->Arg(kSocket)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
