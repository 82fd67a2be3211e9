// Decode speed of camera frames (mode 9, mode 0) against libjpeg-turbo on the same photograph.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/mode0_writer.h"
#include "imagelib/mode9_encoder.h"
#include "imagelib/qtr415_decompress.h"
#include "imagelib/raw_image_layout.h"
#include "photo_frame.h"

namespace imagelib::bench {
namespace {

// libjpeg-turbo quality for the reference JPEG, with 4:2:0 subsampling (see CompressJpeg).
constexpr int kJpegQuality = 75;

// One picture at one size in every form the benchmarks decode.
struct Frame {
    unsigned width = 0, height = 0;
    // The same mosaic as mode 9 and mode 0, and the colour image as JPEG. The JPEG is empty if
    // compression failed.
    std::vector<std::uint8_t> mode9, mode0, jpeg;
    // The mode-9 encoder's reconstruction against the original mosaic, per sample.
    double mode9Psnr = 0;
};

std::string PhotoPath()
{
    // The environment variable overrides the build's default photograph path.
    const char* path = std::getenv("CAMDEV_BENCH_PHOTO");
    return path != nullptr ? path : CAMDEV_BENCH_PHOTO_DEFAULT;
}

// a and b must be the same length. The bytes promote to int, so negative differences square
// correctly. Identical inputs give a zero sum and an infinite result.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double squared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) squared += (a[i] - b[i]) * (a[i] - b[i]);
    return 10 * std::log10(255.0 * 255.0 * a.size() / squared);
}

std::vector<std::uint8_t> CompressJpeg(const RgbImage& rgb)
{
    // The handle is released by tjDestroy when the function returns. A null handle skips
    // compression.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> jpeg;
    if (handle != nullptr &&
        tjCompress2(handle.get(), rgb.pixels.data(), static_cast<int>(rgb.width), 0, static_cast<int>(rgb.height),
                    TJPF_RGB, &buffer, &size, TJSAMP_420, kJpegQuality, 0) == 0)
        jpeg.assign(buffer, buffer + size);
    // The library-allocated output buffer is freed after its bytes are copied. On failure, an
    // empty vector is returned.
    tjFree(buffer);
    return jpeg;
}

// Frames are built once per size; null when the photograph is missing.
const Frame* GetFrame(unsigned width, unsigned height)
{
    // The photograph is loaded once. Frames are cached by size for the process lifetime, so each
    // size is encoded only once.
    static const RgbImage photo = LoadPng(PhotoPath());
    static std::map<std::pair<unsigned, unsigned>, Frame> frames;
    if (photo.pixels.empty()) return nullptr;
    // try_emplace adds a default Frame only the first time a size is asked for. Later calls return
    // the cached one.
    auto [slot, fresh] = frames.try_emplace({width, height});
    Frame& frame = slot->second;
    if (!fresh) return &frame;
    const RgbImage rgb = Resample(photo, width, height);
    const std::vector<std::uint8_t> mosaic = ColourFilterMosaic(rgb);
    const ImageView view{mosaic.data(), width, width, height};
    static const Mode9Encoder encoder;
    frame.width = width;
    frame.height = height;
    // Sized for the worst case, then shrunk to the byte count Encode returns. Encode also writes
    // its decoded reconstruction for the PSNR.
    frame.mode9.resize(Mode9Encoder::MaxEncodedSize(width, height));
    std::vector<std::uint8_t> reconstruction(mosaic.size());
    frame.mode9.resize(encoder.Encode(view, frame.mode9, reconstruction.data()));
    frame.mode9Psnr = Psnr(mosaic, reconstruction);
    frame.mode0.resize(mosaic.size());
    frame.mode0.resize(WriteMode0(view, frame.mode0));
    frame.jpeg = CompressJpeg(rgb);
    return &frame;
}

void Report(benchmark::State& state, const Frame& frame, std::size_t compressedBytes)
{
    // Items are pixels and bytes are compressed input. For example, 38400 bytes for 640 x 480
    // reports 1.0 bit per pixel.
    state.SetItemsProcessed(state.iterations() * frame.width * frame.height);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(compressedBytes));
    state.counters["bits_per_pixel"] = compressedBytes * 8.0 / (frame.width * frame.height);
}

void DecodeCameraFrame(benchmark::State& state, unsigned char mode)
{
    const Frame* frame = GetFrame(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)));
    if (frame == nullptr) {
        state.SkipWithError(("no photograph at " + PhotoPath() + "; run bench/imagelib/fetch_photo.sh").c_str());
        return;
    }
    // A copy of the chosen encoding, so the decoder never reads the cached frame in place.
    std::vector<std::uint8_t> data = mode == 9 ? frame->mode9 : frame->mode0;
    std::vector<std::uint8_t> raw(RawImageBytes(frame->width, frame->height));
    QTR415Decompress decoder;
    decoder.SetRes(static_cast<unsigned short>(frame->width), static_cast<unsigned short>(frame->height));
    decoder.SetCompressMode(mode);
    for (auto _ : state) {
        // The decoder is reused across iterations. ClobberMemory keeps the raw output from being
        // treated as unused.
        benchmark::DoNotOptimize(decoder.image_Decompress(data.data(), raw.data(), data.size(), false));
        benchmark::ClobberMemory();
    }
    // The VLC error flag is checked once after timing, so a bad stream still ran but its result is
    // marked as an error.
    if (decoder.GetIsVLCError()) state.SkipWithError("frame did not decode");
    Report(state, *frame, data.size());
    if (mode == 9) state.counters["psnr_db"] = frame->mode9Psnr;
}

void BM_Mode9Decode(benchmark::State& state)
{
    DecodeCameraFrame(state, 9);
}
void BM_Mode0Decode(benchmark::State& state)
{
    DecodeCameraFrame(state, 0);
}

void BM_JpegDecodeToBgr(benchmark::State& state)
{
    const Frame* frame = GetFrame(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)));
    if (frame == nullptr || frame->jpeg.empty()) {
        state.SkipWithError("no photograph or JPEG compression failed");
        return;
    }
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    std::vector<std::uint8_t> bgr(std::size_t{frame->width} * frame->height * 3);
    for (auto _ : state) {
        const int status =
            tjDecompress2(handle.get(), frame->jpeg.data(), frame->jpeg.size(), bgr.data(),
                          static_cast<int>(frame->width), 0, static_cast<int>(frame->height), TJPF_BGR, 0);
        if (status != 0) {
            // The loop stops at the first failure, with turbojpeg's error text as the reason.
            state.SkipWithError(tjGetErrorStr2(handle.get()));
            break;
        }
        benchmark::ClobberMemory();
    }
    Report(state, *frame, frame->jpeg.size());
}

// Each benchmark runs at VGA and QVGA. The run names end in "/640/480" and "/320/240", which
// PrintRatios looks up.
BENCHMARK(BM_Mode9Decode)->Args({640, 480})->Args({320, 240});
BENCHMARK(BM_Mode0Decode)->Args({640, 480})->Args({320, 240});
BENCHMARK(BM_JpegDecodeToBgr)->Args({640, 480})->Args({320, 240});

// Console output plus the ratio of mode-9 to JPEG decoding time at each size (CPU time, which
// other load on a shared machine disturbs less than wall time).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the smallest CPU time per run name, using 0 as "not yet set". Single iterations and
    // median aggregates both count. Runs with errors are left out.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Fastest repetition, or the median when only aggregates are reported.
        for (const Run& run : runs) {
            const bool sample = run.run_type == Run::RT_Iteration ||
                                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median");
            if (!sample || run.error_occurred) continue;
            double& best = m_fastest[run.run_name.str()];
            const double time = run.GetAdjustedCPUTime();
            best = best == 0 ? time : std::min(best, time);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        // These strings match the Args suffixes in the run names, for example
        // "BM_Mode9Decode/640/480".
        for (const char* size : {"640/480", "320/240"}) {
            const auto mode9 = m_fastest.find(std::string("BM_Mode9Decode/") + size);
            const auto jpeg = m_fastest.find(std::string("BM_JpegDecodeToBgr/") + size);
            // Prints only when both benchmarks ran at that size without error.
            if (mode9 != m_fastest.end() && jpeg != m_fastest.end())
                std::printf("mode-9 / JPEG decode CPU time at %s: %.3f (goal at 640/480: at most 0.5)\n", size,
                            mode9->second / jpeg->second);
        }
    }

private:
    // Best CPU time per full run name, in the benchmarks' default time unit.
    std::map<std::string, double> m_fastest;
};

}  // namespace
}  // namespace imagelib::bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Leftover command-line arguments that the library did not consume end the program with status
    // 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    imagelib::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Ratios print after the console report, from times gathered during the same run.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
