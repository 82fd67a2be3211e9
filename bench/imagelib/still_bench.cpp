// Speed of the still-picture pipeline per VGA picture and of the picture enlargers, against OpenCV's
// resize (bilinear) of the same size change, all on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bayer_mosaic.h"
#include "imagelib/mode9_encoder.h"
#include "imagelib/picture_enlarger.h"
#include "imagelib/still_shell.h"
#include "stored_picture.h"
#include "test_photos.h"

namespace imagelib::bench {
namespace {

// The VGA size used by every still benchmark; the OpenCV resizes take their sizes as arguments.
constexpr unsigned kW = 640, kH = 480;

// Filled once in main before any benchmark is registered. After that the benchmarks only read it,
// and each copies what it modifies.
struct Inputs {
    std::vector<std::uint8_t> mosaic;
    std::vector<unsigned char> decoderInput;  // 6 bytes, mode-9 data, frame header
    std::vector<std::uint8_t> picture;        // the decoded VGA picture, BGR
};

// A function-local static, so main and every benchmark share the same inputs.
Inputs& TheInputs()
{
    static Inputs inputs;
    return inputs;
}

// The library's shell at VGA for mode-9 pictures.
std::unique_ptr<CStillShell> LibraryShell()
{
    // Format 0 with compressed mode matches how main encodes the VGA mosaic. still_quality also
    // uses format 0 for 640-wide pictures.
    auto shell = LibraryStillShell();
    shell->SetVideoFormat(0);
    shell->SetCompressMode(QTR415Decompress::kModeCompressed);
    return shell;
}

void BM_StillPicture(benchmark::State& state)
{
    auto shell = LibraryShell();
    // This is a copy, so anything the shell does to its input stays out of TheInputs and the next
    // benchmark's data.
    std::vector<unsigned char> input = TheInputs().decoderInput;
    std::vector<short> awbWork(AwbWorkElements(kW, kH));
    std::vector<unsigned char> image(OutputImageBytes(kW, kH));
    // The buffers are allocated before the loop, so only Shell is timed. Its return value goes to
    // DoNotOptimize so the call is kept.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            shell->Shell(static_cast<unsigned long>(input.size()), input.data(), awbWork.data(), image.data()));
}

// The picture's colour work alone: reconstruction (and enhancement) of the raw image.
void BM_StillColour(benchmark::State& state, bool enhance)
{
    CStillColorProcess colour;
    colour.SetRes(kW, kH);
    // Both colour benchmarks use the same fixed settings, so their timings differ only by Enhance.
    colour.SetContrastScale(1.2);
    colour.SetEdgeScale(0.28);
    std::vector<std::uint8_t> raw(RawImageBytes(kW, kH));
    // The raw image is filled once; ColorProcess reads it afresh on every iteration.
    CopyToRaw(TheInputs().mosaic, kW, kH, raw.data());
    std::vector<unsigned char> image(OutputImageBytes(kW, kH));
    for (auto _ : state) {
        colour.ColorProcess(raw.data(), image.data());
        if (enhance) colour.Enhance(image.data());
        benchmark::DoNotOptimize(image.data());
    }
}

// The enlargers work in place; each run enlarges what the buffer's start holds (the timing does
// not depend on the pixels), so no copy is timed.
void BM_Enlarger(benchmark::State& state, int which)
{
    // Both buffers are kSxgaBytes long, so each enlarger can grow the VGA picture held at the
    // buffer's start in place.
    std::vector<std::uint8_t> buffer(kSxgaBytes);
    std::vector<std::uint8_t> target(kSxgaBytes);
    std::copy(TheInputs().picture.begin(), TheInputs().picture.end(), buffer.begin());
    for (auto _ : state) {
        switch (which) {
        case 0: EnlargeQvgaToVga(buffer.data()); break;
        case 1: EnlargeVgaToSxga(buffer.data()); break;
        default:
            // The linear enlarger writes to a separate target. Its SVGA result is copied back into
            // buffer inside the timed loop, which main's ratio label notes as "with copy-back".
            LinearEnlarge(buffer.data(), kW, kH, target.data(), 800, 600);
            std::copy(target.begin(), target.begin() + kSvgaBytes, buffer.begin());
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

void BM_OpenCvResize(benchmark::State& state, int fromW, int fromH, int toW, int toH)
{
    // Wraps the shared picture without copying. For the 320 x 240 source, only its first quarter
    // of bytes is read.
    cv::Mat source(fromH, fromW, CV_8UC3, TheInputs().picture.data());
    // target is allocated once at the output size and type, so resize writes into it instead of
    // reallocating on each iteration.
    cv::Mat target(toH, toW, CV_8UC3);
    for (auto _ : state) {
        cv::resize(source, target, cv::Size(toW, toH), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(target.data);
    }
}

// Keeps the median CPU time of every benchmark for the ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Only the median aggregate rows are kept, keyed by function name, with CPU time in the
    // benchmark's unit, microseconds here. Every run is still passed on to the console output.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

// Prints ours / theirs. It prints nothing when either median is absent, for example when a
// benchmark filter left one out.
void PrintRatio(const MedianReporter& r, const char* what, const char* ours, const char* theirs)
{
    const auto a = r.medians.find(ours), b = r.medians.find(theirs);
    if (a == r.medians.end() || b == r.medians.end()) return;
    std::printf("%-40s %8.1f us / %8.1f us = %6.2f\n", what, a->second, b->second, a->second / b->second);
}

}  // namespace
}  // namespace imagelib::bench

int main(int argc, char** argv)
{
    using namespace imagelib::bench;
    const RgbImage frame = LoadVgaFrame();
    // An empty frame means the photographs are not on disk, and the program stops with status 1
    // before registering anything.
    if (frame.pixels.empty()) {
        std::fprintf(stderr, "still_bench: photographs missing under %s; run bench/fetch_photos.sh first\n",
                     PhotoRoot().c_str());
        return 1;
    }
    // OpenCV is limited to one thread so that the resize baselines run on one core, like the
    // library code.
    cv::setNumThreads(1);
    Inputs& in = TheInputs();
    in.mosaic = ColourFilterMosaic(frame);
    imagelib::Mode9Encoder encoder;
    std::vector<std::uint8_t> data(imagelib::Mode9Encoder::MaxEncodedSize(kW, kH));
    // The buffer is sized for the encoder's worst case, then cut to the length Encode returns.
    data.resize(encoder.Encode(imagelib::ImageView{in.mosaic.data(), kW, kW, kH}, data));
    // Stored as the camera stores it: data, frame marker, header bytes with the quality bit set.
    std::vector<std::uint8_t> stored = data;
    stored.insert(stored.end(), {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96, 0, 0x01, 0, 0, 0, 0});
    in.decoderInput = DecoderInput(stored);
    {
        // The stored picture is decoded once, outside any timing, to give the enlargers and
        // resizes a real VGA picture. The block frees the shell and its work buffer afterwards.
        auto shell = LibraryShell();
        std::vector<short> awbWork(imagelib::AwbWorkElements(kW, kH));
        in.picture.resize(imagelib::OutputImageBytes(kW, kH));
        shell->Shell(static_cast<unsigned long>(in.decoderInput.size()), in.decoderInput.data(), awbWork.data(),
                     in.picture.data());
    }

    auto add = [](const char* name, auto fn) {
        // Each benchmark runs 7 repetitions and reports only aggregates. A "min" statistic is
        // added to the library's own, and its median is what MedianReporter keeps.
        benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("min",
                                [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    };
    add("still_picture_vga", BM_StillPicture);
    add("still_colour_vga", [](benchmark::State& s) { BM_StillColour(s, false); });
    add("still_colour_and_enhance_vga", [](benchmark::State& s) { BM_StillColour(s, true); });
    add("qvga_to_vga", [](benchmark::State& s) { BM_Enlarger(s, 0); });
    add("vga_to_sxga", [](benchmark::State& s) { BM_Enlarger(s, 1); });
    add("vga_to_svga", [](benchmark::State& s) { BM_Enlarger(s, 2); });
    add("opencv_qvga_to_vga", [](benchmark::State& s) { BM_OpenCvResize(s, 320, 240, 640, 480); });
    add("opencv_vga_to_sxga", [](benchmark::State& s) { BM_OpenCvResize(s, 640, 480, 1280, 960); });
    add("opencv_vga_to_svga", [](benchmark::State& s) { BM_OpenCvResize(s, 640, 480, 800, 600); });

    // Initialize comes after registration and before running. It parses the benchmark library's
    // command-line flags, such as a filter.
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedian CPU times (same run), ours / OpenCV resize INTER_LINEAR on one thread:\n");
    PrintRatio(reporter, "320x240 -> 640x480 (edge-directed)", "qvga_to_vga", "opencv_qvga_to_vga");
    PrintRatio(reporter, "640x480 -> 1280x960 (bilinear)", "vga_to_sxga", "opencv_vga_to_sxga");
    PrintRatio(reporter, "640x480 -> 800x600 (linear, with copy-back)", "vga_to_svga", "opencv_vga_to_svga");
    // The goal line is printed only if the still pipeline benchmark actually ran.
    if (const auto still = reporter.medians.find("still_picture_vga"); still != reporter.medians.end())
        std::printf("%-40s %8.1f us (goal < 5000 us: %s)\n", "still pipeline per VGA picture", still->second,
                    still->second < 5000 ? "met" : "MISSED");
    return 0;
}
