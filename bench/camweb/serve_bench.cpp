// camweb's cost per live VGA frame served to one and to four viewers (real HTTP over loopback,
// a frame of the simulated camera), and the latency from the driver's read returning a frame to
// its part being written to a viewer. Each frame is JPEG-encoded once, whatever the viewers.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture_client/capture_stream.h"
#include "capture_client/embedded_host.h"
#include "capture_client/format_list.h"
#include "capture_client/thread_cpu.h"
#include "web_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// The same quality is given to LiveSource and to the encoder that makes each published frame.
constexpr int kJpegQuality = 80;

// Value at a rounded-down index into the sorted copy; 0 for no values.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1)))];
}

// One VGA frame (BGR, bottom row first) from the simulated camera after its exposure settled.
bool CameraFrame(std::vector<std::uint8_t>& image, std::string& error)
{
    // The camera's registry lives in a temporary folder; the inner block ends the host and stream
    // before the folder is removed.
    char directory[] = "/tmp/camweb-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr) return false;
    bool ok = false;
    {
        capture::HostOptions options;
        options.camera.storedPictures = false;
        options.registryPath = std::string(directory) + "/registry.db";
        auto host = capture::EmbeddedHost::Start(options, error);
        capture::DeviceDescription device;
        KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
        const capture::VideoFormat* format = nullptr;
        if (host && capture::DescribeDevice(*host, device) == STATUS_SUCCESS &&
            (format = capture::FindFormat(device, 640, 480)) != nullptr &&
            capture::NegotiateFormat(*host, *format, negotiated) == STATUS_SUCCESS) {
            auto stream = capture::CaptureStream::Open(*host, negotiated, format->defaultFrameInterval, error);
            if (stream && stream->SetState(KSSTATE_RUN) == STATUS_SUCCESS) {
                for (const auto warm = Clock::now() + std::chrono::seconds(1); Clock::now() < warm;)
                    stream->Read(image);
                // Success needs one full frame: 640 × 480 × 3 = 921,600 bytes.
                ok = stream->Read(image).dataUsed == 640 * 480 * 3;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return ok;
}

// A live view reading the multipart stream and counting the parts it received.
class Viewer {
public:
    // Connects over loopback and sends one GET for /live.mjpg; the reader thread starts even when
    // that failed, and then leaves at once because ok_ is false.
    Viewer(int port, std::mutex& mutex, std::condition_variable& received) : mutex_(mutex), received_(received)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET /live.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        thread_ = std::thread([this] { Read(); });
    }
    // shutdown makes the blocked recv return, so the reader loop ends and join returns; the
    // descriptor is closed only after that.
    ~Viewer()
    {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    long long parts() const { return parts_; }
    pid_t tid() const { return tid_; }

private:
    // Counts part boundaries in the received bytes; the boundary string is 17 bytes, and the last
    // 16 bytes of each chunk are carried into the next search so a boundary split across two recv
    // calls is still found.
    void Read()
    {
        tid_ = capture::CurrentThreadId();
        const std::string mark = "\r\n--camwebframe\r\n";
        std::string tail;
        std::vector<char> buffer(256 * 1024);
        while (ok_) {
            const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            std::string seen = tail + std::string(buffer.data(), static_cast<std::size_t>(got));
            long long found = 0;
            for (auto at = seen.find(mark); at != std::string::npos; at = seen.find(mark, at + mark.size())) ++found;
            tail = seen.substr(seen.size() > mark.size() ? seen.size() - (mark.size() - 1) : 0);
            if (found > 0) {
                std::lock_guard lock(mutex_);
                // Parts are added under the mutex the benchmark waits with, so its condition check
                // cannot miss the notify.
                parts_ += found;
                received_.notify_all();
            }
        }
    }

    std::mutex& mutex_;
    std::condition_variable& received_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<long long> parts_{0};
    // Atomic because the reader thread writes it while the benchmark thread reads it to sum viewer
    // CPU.
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

// Publishes frames itself into the hub, waits each time until every viewer has received that part,
// and splits process CPU into viewer threads, this thread's encoding and camweb's share.
void ServeVgaFrames(benchmark::State& state)
{
    const int viewerCount = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> image;
    std::string error;
    if (!CameraFrame(image, error)) return state.SkipWithError(("no camera frame: " + error).c_str());

    camweb::FrameHub hub;
    // Not started: the benchmark publishes the frames itself, as the reader thread would.
    camweb::LiveSource live("/nonexistent", hub, std::chrono::milliseconds(0), kJpegQuality);
    camweb::PropertyPanel settings("/nonexistent", live);
    camweb::Gallery gallery(live, "not in the benchmark");
    std::mutex latencyMutex;
    std::vector<double> latencyMs;
    camweb::ServerOptions options;
    options.listen.port = 0;
    options.maxViewers = viewerCount;
    options.threads = viewerCount + 2;
    // Runs on server threads once per part written to each viewer, so samples go under their own
    // mutex; with four viewers each frame adds four samples.
    options.partWritten = [&](const camweb::LiveFrame& frame) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - frame.readTime).count();
        std::lock_guard lock(latencyMutex);
        latencyMs.push_back(ms);
    };
    camweb::WebServer server(options, hub, live, settings, gallery);
    if (!server.Bind(error)) return state.SkipWithError(error.c_str());
    std::thread serving([&] { server.Serve(); });
    // However the run ends, the server stops and its thread is joined (after the viewers closed).
    struct Stopper {
        camweb::WebServer& server;
        std::thread& thread;
        ~Stopper()
        {
            server.Stop();
            thread.join();
        }
    } stopper{server, serving};

    std::mutex mutex;
    std::condition_variable received;
    std::vector<std::unique_ptr<Viewer>> viewers;
    // Each viewer connects as it is constructed, so all are connected before the first frame is
    // published.
    for (int i = 0; i < viewerCount; ++i) viewers.push_back(std::make_unique<Viewer>(server.port(), mutex, received));

    camweb::JpegEncoder encoder;
    std::uint64_t sequence = 0;
    long long frames = 0;
    auto allHave = [&](long long count) {
        return std::all_of(viewers.begin(), viewers.end(), [&](const auto& v) { return v->parts() >= count; });
    };
    // The JPEG is encoded on this thread once per frame, whatever the viewer count, and readTime
    // is stamped before encoding, so the latency includes the encode.
    auto publish = [&] {
        auto frame = std::make_shared<camweb::LiveFrame>();
        frame->readTime = Clock::now();  // the driver's read returned this frame now
        frame->width = 640;
        frame->height = 480;
        encoder.Encode(image, 640, 480, kJpegQuality, frame->jpeg);
        frame->sequence = ++sequence;
        hub.Publish(std::move(frame), 0);
    };
    auto waitAll = [&](long long count) {
        std::unique_lock lock(mutex);
        return received.wait_for(lock, std::chrono::seconds(10), [&] { return allHave(count); });
    };
    // An untimed first frame shows every viewer is connected and streaming; its latency samples
    // are then cleared.
    publish();
    if (!waitAll(1)) return state.SkipWithError("the viewers got no first part");
    frames = 1;
    {
        std::lock_guard lock(latencyMutex);
        latencyMs.clear();
    }
    auto viewerCpu = [&] {
        double sum = 0;
        for (const auto& viewer : viewers) sum += capture::ThreadCpuSeconds(viewer->tid());
        return sum;
    };
    const pid_t self = capture::CurrentThreadId();
    // Baselines are taken after the first frame, so setup and connecting do not count.
    const double process0 = capture::ProcessCpuSeconds(), viewers0 = viewerCpu(),
                 self0 = capture::ThreadCpuSeconds(self);
    long long served = 0;
    for (auto _ : state) {
        publish();
        ++frames;
        // Each iteration waits until every viewer has received all frames so far; 10 s without
        // that ends the run.
        if (!waitAll(frames)) return state.SkipWithError("a viewer stopped receiving");
        ++served;
    }
    // This thread's CPU: encoding and publishing the frames.
    const double encodeCpu = capture::ThreadCpuSeconds(self) - self0;
    const double clientCpu = viewerCpu() - viewers0;
    // camweb's share is process CPU minus the viewer threads; it still contains this thread's
    // encoding, which encode_cpu_ms_per_frame reports on its own.
    const double camwebCpu = capture::ProcessCpuSeconds() - process0 - clientCpu;
    state.counters["camweb_cpu_ms_per_frame"] = 1000 * camwebCpu / static_cast<double>(served);
    state.counters["encode_cpu_ms_per_frame"] = 1000 * encodeCpu / static_cast<double>(served);
    state.counters["viewer_cpu_ms_per_frame"] = 1000 * clientCpu / static_cast<double>(served);
    {
        std::lock_guard lock(latencyMutex);
        state.counters["latency_p50_ms"] = Percentile(latencyMs, 0.5);
        state.counters["latency_p99_ms"] = Percentile(latencyMs, 0.99);
    }
    // Size of the last published frame's JPEG.
    state.counters["jpeg_kb"] = static_cast<double>(hub.Latest()->jpeg.size()) / 1024;
    state.SetLabel(std::to_string(viewerCount) + (viewerCount == 1 ? " viewer" : " viewers"));
}

// 500 frames each for one and for four viewers, timed by wall-clock time.
BENCHMARK(ServeVgaFrames)->Arg(1)->Arg(4)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
