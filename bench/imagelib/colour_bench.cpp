// Speed of the colour pipeline on a natural VGA frame, against OpenCV's Bayer conversions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bayer_mosaic.h"
#include "imagelib/color_process_mmx.h"
#include "imagelib/defect.h"
#include "imagelib/frame_header_builder.h"
#include "imagelib/mode9_encoder.h"
#include "imagelib/shell.h"
#include "imagelib/kernel_sets.h"
#include "opencv_demosaic.h"
#include "test_photos.h"

namespace imagelib::bench {
namespace {

// VGA. Every buffer and benchmark below uses this size.
constexpr int kW = 640, kH = 480;

// Buffers shared by all benchmarks, sized by the library's own helpers. main fills `mosaic` before
// any benchmark runs.
struct Frame {
    std::vector<std::uint8_t> mosaic;
    std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(imagelib::RawImageBytes(kW, kH));
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(imagelib::OutputImageBytes(kW, kH));
    std::vector<short> work = std::vector<short>(imagelib::ColorWorkElements(kW, kH));
    std::vector<short> awbWork = std::vector<short>(imagelib::AwbWorkElements(kW, kH));
};

// A function-local static, so one set of buffers serves every benchmark in the process.
Frame& TheFrame()
{
    static Frame frame;
    return frame;
}

// The colour object as the shell sets it up for VGA live video.
void SetUpColour(imagelib::CColorProcess_MMX& colour, double edgeScale)
{
    colour.SetRes(kW, kH);
    colour.SetEdgeScale(edgeScale);
}

// Re-copies the mosaic into the raw buffer each iteration, so every pass starts from the same
// input. The copy time is included in the measurement.
void BM_ColourHighQuality(benchmark::State& state)
{
    Frame& f = TheFrame();
    imagelib::CColorProcess_MMX colour;
    SetUpColour(colour, imagelib::_Lib_Default_HQEdgeGain);
    for (auto _ : state) {
        CopyToRaw(f.mosaic, kW, kH, f.raw.data());
        colour.ColorProcess_MMX(f.raw.data(), f.out.data(), f.work.data());
        benchmark::DoNotOptimize(f.out.data());
    }
    // The label shows which kernel set the colour object actually used.
    state.SetLabel(colour.KernelSetName());
}

// The same as above but with the faster path and the low-quality edge gain. The "fast path /
// OpenCV bilinear" ratio is printed from this benchmark.
void BM_ColourFast(benchmark::State& state)
{
    Frame& f = TheFrame();
    imagelib::CColorProcess_MMX colour;
    SetUpColour(colour, imagelib::_Lib_Default_LQEdgeGain);
    for (auto _ : state) {
        CopyToRaw(f.mosaic, kW, kH, f.raw.data());
        colour.ColorProcess_MMX_MoreFaster(f.raw.data(), f.out.data(), f.work.data());
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetLabel(colour.KernelSetName());
}

// One live white-balance step: a band of 120 rows, as the shell runs it per VGA frame.
void BM_WhiteBalanceStep(benchmark::State& state)
{
    Frame& f = TheFrame();
    imagelib::CColorProcess_MMX colour;
    SetUpColour(colour, imagelib::_Lib_Default_HQEdgeGain);
    CopyToRaw(f.mosaic, kW, kH, f.raw.data());
    // Sets a band of 120 rows per step. The line position is reset to 0 each iteration, so the
    // same band is measured every time. The raw buffer is copied once, outside the loop.
    colour.SetAWBRate(120);
    for (auto _ : state) {
        colour.SetAWBLinePos(0);
        colour.Img_AWBCalc(f.raw.data(), f.awbWork.data());
        benchmark::DoNotOptimize(f.awbWork.data());
    }
}

void BM_DefectCorrection(benchmark::State& state)
{
    Frame& f = TheFrame();
    // Defect correction is timed with the low-light condition active, on a fresh copy of the
    // mosaic each iteration.
    auto defect = std::make_unique<imagelib::CDefect>();
    defect->SetRes(kW, kH);
    defect->SetIsLowLightCndActive(true);
    for (auto _ : state) {
        CopyToRaw(f.mosaic, kW, kH, f.raw.data());
        defect->Img_Defect(f.raw.data());
        benchmark::DoNotOptimize(f.raw.data());
    }
}

// The compressed VGA frame as the frame reader hands it over: 6 skipped bytes, mode-9 data and
// a frame header with luminance near the balance target.
struct CompressedFrame {
    // Layout: 6 zero bytes, then the mode-9 data, then the frame header at the very end.
    std::vector<unsigned char> bytes;
    // The size of the mode-9 data alone. It is reported as the "bytes" counter of the Shell
    // benchmark.
    std::size_t dataBytes = 0;
};

const CompressedFrame& TheCompressedFrame()
{
    // Built once on first use, which happens after main has filled the mosaic. Every later call
    // returns the same bytes.
    static const CompressedFrame frame = [] {
        Mode9Encoder encoder;
        std::vector<std::uint8_t> data(Mode9Encoder::MaxEncodedSize(kW, kH));
        data.resize(encoder.Encode(ImageView{TheFrame().mosaic.data(), kW, kW, kH}, data));
        FrameHeaderFields fields;
        fields.frameFull = true;
        fields.aeY = 8640u * 512;
        fields.aewY = 22090u * 128;
        const auto header = BuildFrameHeader(fields);
        CompressedFrame f;
        // The total size is 6 + data + header. Zero-filling leaves the 6 leading bytes as zeros.
        f.bytes.assign(6 + data.size() + header.size(), 0);
        std::copy(data.begin(), data.end(), f.bytes.begin() + 6);
        std::copy(header.begin(), header.end(), f.bytes.end() - static_cast<std::ptrdiff_t>(header.size()));
        f.dataBytes = data.size();
        return f;
    }();
    return frame;
}

// A whole live frame: decoded, white balanced (one band) and coloured by the high-quality path.
void BM_ShellHighQuality(benchmark::State& state)
{
    Frame& f = TheFrame();
    // A private copy, because the Shell input takes a non-const pointer.
    std::vector<unsigned char> frame = TheCompressedFrame().bytes;
    auto shell = std::make_unique<CShell>();
    shell->SetCompressMode(QTR415Decompress::kModeCompressed);
    shell->SetVideoFormat(0);
    tagShellInput in;
    in.length = static_cast<std::uint32_t>(frame.size());
    in.frame = frame.data();
    in.raw = f.raw.data();
    in.work = f.work.data();
    in.awbWork = f.awbWork.data();
    tagShellOutput out;
    out.image = f.out.data();
    // One checked call before timing. A return other than 1 marks the benchmark as failed. The
    // timed loop then repeats the identical call.
    if (shell->Shell(in, out) != 1) state.SkipWithError("the frame did not decode");
    for (auto _ : state) benchmark::DoNotOptimize(shell->Shell(in, out));
    // The compressed data size, so the time can be related to the input size.
    state.counters["bytes"] = static_cast<double>(TheCompressedFrame().dataBytes);
}

// The decoder's share of the call above: the same frame decoded alone, as Shell calls it.
void BM_ShellDecodeOnly(benchmark::State& state)
{
    Frame& f = TheFrame();
    std::vector<unsigned char> frame = TheCompressedFrame().bytes;
    auto decompress = std::make_unique<QTR415Decompress>();
    decompress->SetCompressMode(QTR415Decompress::kModeCompressed);
    decompress->SetRes(kW, kH);
    // Leaves out the 6 skipped bytes at the front and the last 8 bytes of the frame.
    const auto length = static_cast<unsigned>(frame.size() - 6 - 8);
    // A successful decode returns the pixel count, 640 * 480 = 307200.
    if (decompress->image_Decompress(frame.data() + 6, f.raw.data(), length, false) != kW * kH)
        state.SkipWithError("the frame did not decode");
    for (auto _ : state)
        benchmark::DoNotOptimize(decompress->image_Decompress(frame.data() + 6, f.raw.data(), length, false));
}

// Runs OpenCV's conversion of the same mosaic with the chosen variant. The variant is bound by the
// lambdas in main.
void BM_OpenCv(benchmark::State& state, OpenCvVariant variant)
{
    Frame& f = TheFrame();
    OpenCvDemosaic demosaic(kW, kH);
    for (auto _ : state) demosaic.Run(f.mosaic.data(), variant);
}

// Keeps the median CPU time of every benchmark for the ratios printed at the end (CPU time, as
// the build machines are shared and wall time includes waiting for a core).
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Runs arrive as aggregates only (ReportAggregatesOnly). The median row's CPU time is stored
    // under the plain function name, such as "colour_fast", in microseconds because of the
    // registered unit.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

// Prints ours / theirs against the goal. Nothing is printed if either median is missing, for
// example when a filter skipped a benchmark. For example, 900 us against 2000 us gives 0.450,
// which meets a goal of 0.5.
void PrintRatio(const MedianReporter& r, const char* what, const char* ours, const char* theirs, double goal)
{
    const auto a = r.medians.find(ours), b = r.medians.find(theirs);
    if (a == r.medians.end() || b == r.medians.end()) return;
    const double ratio = a->second / b->second;
    std::printf("%-44s %6.3f  (goal <= %.2f: %s)\n", what, ratio, goal, ratio <= goal ? "met" : "MISSED");
}

}  // namespace
}  // namespace imagelib::bench

int main(int argc, char** argv)
{
    using namespace imagelib::bench;
    // An empty pixel buffer means the photographs could not be loaded.
    const RgbImage frame = LoadVgaFrame();
    if (frame.pixels.empty()) {
        std::fprintf(stderr, "colour_bench: photographs missing under %s; run bench/fetch_photos.sh first\n",
                     PhotoRoot().c_str());
        return 1;
    }
    // Checked before anything is timed, so the OpenCV figures compare work on the same mosaic
    // layout.
    if (!OpenCvDemosaic::LayoutMatches()) {
        std::fprintf(stderr, "colour_bench: OpenCV does not read the camera's mosaic as expected\n");
        return 1;
    }
    // Every benchmark reads this mosaic, so it must be set before RunSpecifiedBenchmarks.
    TheFrame().mosaic = ColourFilterMosaic(frame);
    std::printf("kernel set: %s\n", imagelib::DefaultKernelSet().c_str());

    // Each benchmark runs 9 repetitions and reports only aggregates, with an extra "min" statistic
    // beside the default mean, median and standard deviation.
    auto add = [](const char* name, auto fn) {
        // The fastest repetition beside the median: on a shared machine it shows the code's own speed.
        benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("min",
                                [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    };
    add("colour_high_quality", BM_ColourHighQuality);
    add("colour_fast", BM_ColourFast);
    add("white_balance_step", BM_WhiteBalanceStep);
    add("defect_correction", BM_DefectCorrection);
    add("shell_high_quality", BM_ShellHighQuality);
    add("shell_decode_only", BM_ShellDecodeOnly);
    // The lambdas bind the variant, because a registered benchmark takes only the State.
    add("opencv_bilinear", [](benchmark::State& s) { BM_OpenCv(s, OpenCvVariant::kBilinear); });
    add("opencv_vng", [](benchmark::State& s) { BM_OpenCv(s, OpenCvVariant::kVng); });
    add("opencv_edge_aware", [](benchmark::State& s) { BM_OpenCv(s, OpenCvVariant::kEdgeAware); });

    // Initialize runs after registration and parses benchmark flags such as filters, which can
    // leave entries out of the medians.
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios of median CPU times (same run):\n");
    PrintRatio(reporter, "high-quality path / OpenCV VNG", "colour_high_quality", "opencv_vng", 0.5);
    PrintRatio(reporter, "fast path / OpenCV bilinear", "colour_fast", "opencv_bilinear", 2.0);
    // The median is in microseconds. us * 30 / 1e4 is the percentage of one core at 30 frames/s,
    // so 800 us gives 2.4 %.
    if (const auto shell = reporter.medians.find("shell_high_quality"); shell != reporter.medians.end())
        std::printf("%-44s %6.0f us (goal < 1000 us: %s), 30 frames/s = %.1f %% of a core\n",
                    "whole high-quality Shell call, VGA", shell->second, shell->second < 1000 ? "met" : "MISSED",
                    shell->second * 30 / 1e4);
    // Decoder time subtracted from the whole Shell call, both medians from this run.
    if (const auto shell = reporter.medians.find("shell_high_quality"),
        decode = reporter.medians.find("shell_decode_only");
        shell != reporter.medians.end() && decode != reporter.medians.end())
        std::printf("%-44s %6.0f us (decoder alone %.0f us)\n", "Shell call less its decoder, VGA",
                    shell->second - decode->second, decode->second);
    benchmark::Shutdown();
    return 0;
}
