// A full download of the simulated camera's picture store: the driver host (in this process)
// serves the still-image device over its socket, the library reads, decodes and checks nothing
// but its own results. Reports the time per picture and the stored bytes per second against the
// full-speed bulk rate the simulated bus carries (19 packets of 64 bytes per 1-ms frame).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture_client/embedded_host.h"
#include "device_server.h"
#include "zvqm5053.h"

namespace {

// Full-speed bulk ceiling: 19 × 64 × 1000 = 1,216,000 bytes per second.
constexpr double kBulkBytesPerSecond = 19.0 * 64 * 1000;

struct Host {
    std::filesystem::path folder;
    std::unique_ptr<capture::EmbeddedHost> host;
    std::unique_ptr<camdriverd::DeviceServer> server;
};

// The host, server and library are set up once, on the first call, and shared by every later run;
// a failure at any step leaves nullptr for good, because the static is not retried.
Host* StartHost()
{
    static Host* started = [] {
        auto* h = new Host;
        std::string pattern = (std::filesystem::temp_directory_path() / "download-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return static_cast<Host*>(nullptr);
        h->folder = pattern;
        // Exported before the library is initialised below, naming the same run folder the server
        // is given.
        setenv("CAMDRIVER_RUNTIME_DIR", (h->folder / "run").c_str(), 1);
        capture::HostOptions options;
        options.registryPath = (h->folder / "registry.db").string();
        options.camera.storedPictures = true;
        std::string error;
        h->host = capture::EmbeddedHost::Start(options, error);
        if (h->host) h->server = camdriverd::DeviceServer::Start(*h->host, (h->folder / "run").string(), error);
        if (!h->server) {
            std::fprintf(stderr, "download_bench: %s\n", error.c_str());
            return static_cast<Host*>(nullptr);
        }
        int32_t first = 0, second = 0;
        // Each call must return 1: the library is initialised, camera 0 opened and dual mode set
        // to 1 before any picture is read.
        if (ToyCam_Init() != 1 || ToyCam_Open(0) != 1 || ToyCam_DualMode(1, &first, &second) != 1)
            return static_cast<Host*>(nullptr);
        return h;
    }();
    return started;
}

void BM_DownloadWholeStore(benchmark::State& state)
{
    Host* host = StartHost();
    if (host == nullptr) {
        state.SkipWithError("no driver host");
        return;
    }
    // Every read is decoded into this one fixed-size buffer.
    std::vector<std::uint8_t> image(921600);
    std::int64_t pictures = 0;
    std::int64_t storedBytes = 0;
    for (auto _ : state) {
        int32_t count = 0;
        if (ToyCam_DSC_GetPicNum(&count) != 1) {
            state.SkipWithError("picture count failed");
            return;
        }
        for (int index = 0; index < count; ++index) {
            int32_t size = 0, clip = 0, more = 1;
            // Only the clip flag is used, to choose the read loop below.
            ToyCam_DSC_GetPicInfo(index, &size, &clip);
            // A clip item is read again while the library reports more is left; any other item is
            // read exactly once, and each read counts as one picture.
            do {
                more = 0;
                if (ToyCam_DSC_ReadImage(index, image.data(), &more) != 1) {
                    state.SkipWithError("read failed");
                    return;
                }
                ++pictures;
            } while (clip == 1 && more == 1);
            // Stored bytes rounded up to whole 64-byte packets, e.g. 1000 bytes counts as 1024;
            // store items are numbered from 1, so index 0 is item 1.
            storedBytes +=
                (host->host->camera().storedItem(static_cast<std::size_t>(index) + 1).bytes.size() + 63) / 64 * 64;
        }
    }
    // Averaged over the iterations: pictures per full download.
    state.counters["pictures"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kAvgIterations);
    // A rate inverted: seconds per picture.
    state.counters["s_per_picture"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["stored_bytes_per_s"] =
        benchmark::Counter(static_cast<double>(storedBytes), benchmark::Counter::kIsRate);
    // Dividing by the bulk rate before making it a rate gives the fraction of the bus ceiling
    // used, e.g. 0.5 at 608,000 stored bytes per second.
    state.counters["of_bulk_rate"] =
        benchmark::Counter(static_cast<double>(storedBytes) / kBulkBytesPerSecond, benchmark::Counter::kIsRate);
}
// Three whole downloads, timed by wall-clock time.
BENCHMARK(BM_DownloadWholeStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
