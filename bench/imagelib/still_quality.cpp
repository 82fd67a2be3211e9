// Image quality of stored pictures from the simulated camera, decoded by the still pipeline and by
// the live pipeline from the same raw data, against the scene the camera looked at: PSNR and mean
// CIEDE2000 per picture; on the colour chart also per patch, and the chroma left on its grey patches.
//   still_quality [--png DIR]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bayer_mosaic.h"
#include "camera/picture_store.h"
#include "camera/scene.h"
#include "camera/still_capture.h"
#include "colour_difference.h"
#include "imagelib/shell.h"
#include "photo.h"
#include "stored_picture.h"

namespace imagelib::bench {
namespace {

constexpr unsigned kBorder = 4;  // each pipeline repairs its picture's edge its own way
// Chart patch indices scored for leftover chroma. CompareChart averages their chroma and also
// keeps the largest.
constexpr int kGreyPatches[] = {18, 19, 20, 21, 22, 23};

struct PictureCase {
    const char* name;
    camera::SceneKind scene;
    // Passed both to the capture and to Scene::radiance, so the truth shows the same moment the
    // camera recorded.
    double seconds;
    // The level also sets the video format number given to both pipelines and the subsampling used
    // by ReadoutCoordinate and PatchColour.
    int level;  // 0, 1, 2: 640, 320, 160 wide
    bool compressed;
};
const PictureCase kCases[] = {
    {"chart-vga-mode9", camera::SceneKind::ColourChart, 0.5, 0, true},
    {"chart-vga-mode0", camera::SceneKind::ColourChart, 1.0, 0, false},
    {"chart-qvga-mode9", camera::SceneKind::ColourChart, 0.5, 1, true},
    {"chart-qqvga-mode9", camera::SceneKind::ColourChart, 2.0, 2, true},
    {"photo-vga-mode9", camera::SceneKind::Photograph, 0, 0, true},
    {"photo-qvga-mode0", camera::SceneKind::Photograph, 0, 1, false},
};

// The standard sRGB transfer curve from linear 0..1 to 8 bits. The clamp first makes values above
// 1 become 255 and negatives 0.
std::uint8_t LinearToSrgb(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(255 * s));
}

// Readout position of pixel x of a picture subsampled `level` times (whole 2 x 2 cells kept).
int ReadoutCoordinate(int x, int level)
{
    // The position inside the 2 x 2 cell is kept, and the cell index is scaled by 2^level. For
    // example, x = 5 at level 1 is cell 2, giving 2 * 2 * 2 = 8, plus 1 = 9.
    return (x / 2) * 2 * (1 << level) + (x & 1);
}

// Each output pixel samples the scene radiance at its readout position and time. The radiance is
// divided by the scene's illuminance and encoded as sRGB, so the truth has the picture's own size
// and subsampling.
RgbImage Truth(const camera::Scene& scene, const PictureCase& c, unsigned w, unsigned h)
{
    RgbImage truth{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const camera::Radiance r = scene.radiance(ReadoutCoordinate(static_cast<int>(x), c.level),
                                                      ReadoutCoordinate(static_cast<int>(y), c.level), c.seconds);
            std::uint8_t* p = PixelAt(truth, x, y);
            p[0] = LinearToSrgb(r.red / scene.illuminance());
            p[1] = LinearToSrgb(r.green / scene.illuminance());
            p[2] = LinearToSrgb(r.blue / scene.illuminance());
        }
    return truth;
}

RgbImage StillPipeline(const std::vector<std::uint8_t>& stored, short format, unsigned w, unsigned h)
{
    auto shell = LibraryStillShell();
    shell->SetVideoFormat(format);
    // The compress mode is read from the stored bytes, not from the case, so mode-9 and mode-0
    // pictures go through the same call.
    shell->SetCompressMode(StoredCompressMode(stored));
    std::vector<unsigned char> input = DecoderInput(stored);
    std::vector<short> awbWork(AwbWorkElements(w, h));
    std::vector<unsigned char> out(OutputImageBytes(w, h));
    shell->Shell(static_cast<unsigned long>(input.size()), input.data(), awbWork.data(), out.data());
    return FromBottomUpBgr(out.data(), w, h);
}

// The driver's pipeline with its defaults, balancing white on the whole picture as it does for stills.
RgbImage LivePipeline(const std::vector<std::uint8_t>& stored, short format, unsigned w, unsigned h, bool& dropped)
{
    CShell shell;
    shell.SetIsDual_DSC_ModeActive(true);
    shell.SetVideoFormat(format);
    shell.SetCompressMode(StoredCompressMode(stored));
    std::vector<unsigned char> input = DecoderInput(stored);
    std::vector<unsigned char> raw(RawImageBytes(w, h));
    std::vector<short> work(ColorWorkElements(w, h)), awbWork(AwbWorkElements(w, h));
    std::vector<unsigned char> out(OutputImageBytes(w, h));
    tagShellInput in;
    in.length = static_cast<std::uint32_t>(input.size());
    in.frame = input.data();
    in.raw = raw.data();
    in.work = work.data();
    in.awbWork = awbWork.data();
    tagShellOutput o;
    o.image = out.data();
    dropped = shell.Shell(in, o) != 1;
    return FromBottomUpBgr(out.data(), w, h);
}

struct Scores {
    double psnr = 0, meanDeltaE = 0;
};

// Squared error and CIEDE2000 are summed over the pixels inside kBorder. PSNR uses the mean over
// all three channels; for example, mse 6.5 gives 10 * log10(65025 / 6.5) ≈ 40.0 dB.
Scores Compare(const RgbImage& truth, const RgbImage& test)
{
    double squared = 0, deltaE = 0;
    std::size_t n = 0;
    for (unsigned y = kBorder; y + kBorder < truth.height; ++y)
        for (unsigned x = kBorder; x + kBorder < truth.width; ++x, ++n) {
            const std::uint8_t *a = PixelAt(truth, x, y), *b = PixelAt(test, x, y);
            // a[c] - b[c] is computed in int, so the squared difference cannot wrap around as a
            // byte would.
            for (int c = 0; c < 3; ++c) squared += (a[c] - b[c]) * (a[c] - b[c]);
            deltaE += Ciede2000(SrgbToLab(a[0], a[1], a[2]), SrgbToLab(b[0], b[1], b[2]));
        }
    const double mse = squared / (3.0 * n);
    return {10 * std::log10(255.0 * 255.0 / mse), deltaE / n};
}

// Mean colour of the middle half of chart patch `index`.
Lab PatchColour(const RgbImage& image, int index, int level)
{
    int cx = 0, cy = 0;
    camera::Scene::patchCentre(index, cx, cy);
    const int half = camera::Scene::kPatchSize / 4 >> level;
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = (cy >> level) - half; y < (cy >> level) + half; ++y)
        for (int x = (cx >> level) - half; x < (cx >> level) + half; ++x, ++n)
            for (int c = 0; c < 3; ++c) sum[c] += PixelAt(image, static_cast<unsigned>(x), static_cast<unsigned>(y))[c];
    auto mean = [&](int c) { return static_cast<std::uint8_t>(std::lround(sum[c] / n)); };
    return SrgbToLab(mean(0), mean(1), mean(2));
}

struct ChartScores {
    double meanPatchDeltaE = 0, meanGreyChroma = 0, maxGreyChroma = 0;
};

ChartScores CompareChart(const RgbImage& test, int level)
{
    ChartScores s;
    // Each patch's measured mean is scored against the chart's listed sRGB colour, not against the
    // truth image.
    for (int i = 0; i < camera::Scene::kChartColumns * camera::Scene::kChartRows; ++i) {
        const camera::Srgb t = camera::Scene::kChartColours[static_cast<std::size_t>(i)];
        s.meanPatchDeltaE += Ciede2000(SrgbToLab(t.red, t.green, t.blue), PatchColour(test, i, level));
    }
    s.meanPatchDeltaE /= camera::Scene::kChartColumns * camera::Scene::kChartRows;
    for (const int i : kGreyPatches) {
        const double chroma = Chroma(PatchColour(test, i, level));
        // Each grey patch adds chroma / 6, so the six patches sum to their mean.
        s.meanGreyChroma += chroma / std::size(kGreyPatches);
        s.maxGreyChroma = std::max(s.maxGreyChroma, chroma);
    }
    return s;
}

}  // namespace
}  // namespace imagelib::bench

int main(int argc, char** argv)
{
    using namespace imagelib::bench;
    CLI::App app{"Still and live pipelines on the simulated camera's stored pictures, against its scene"};
    std::string pngDir;
    app.add_option("--png", pngDir, "also write truth, still and live pictures as PNG files here");
    CLI11_PARSE(app, argc, argv);
    // The folder is made once up front. Without --png, nothing is written to disk.
    if (!pngDir.empty()) std::filesystem::create_directories(pngDir);

    const camera::Mode9Encoder encoder = camera::imageLibraryEncoder();
    camera::StillCapture capture(encoder, 1);
    std::printf("%-18s %-8s | %-28s | %-28s\n", "", "", "still pipeline", "live pipeline");
    std::printf("%-18s %-8s | %8s %8s %10s | %8s %8s %10s\n", "picture", "size", "PSNR dB", "dE00", "patch dE00",
                "PSNR dB", "dE00", "patch dE00");
    for (const PictureCase& c : kCases) {
        // Each case builds a new scene and passes its own seconds, so the cases do not affect one
        // another.
        const camera::Scene scene(c.scene, 1.0);
        const camera::StoredItem item = capture.picture(scene, c.seconds, c.level, c.compressed);
        // Width and height halve per level: 640 x 480, 320 x 240 and 160 x 120.
        const unsigned w = 640u >> c.level, h = 480u >> c.level;
        const auto format = static_cast<short>(c.level);
        const RgbImage truth = Truth(scene, c, w, h);
        const RgbImage still = StillPipeline(item.bytes, format, w, h);
        bool dropped = false;
        const RgbImage live = LivePipeline(item.bytes, format, w, h, dropped);
        // Both pipelines are scored against the same truth. Chart scores are computed only for
        // chart scenes and stay zero otherwise.
        const Scores s = Compare(truth, still), l = Compare(truth, live);
        const bool chart = c.scene == camera::SceneKind::ColourChart;
        const ChartScores sc = chart ? CompareChart(still, c.level) : ChartScores{};
        const ChartScores lc = chart ? CompareChart(live, c.level) : ChartScores{};
        char size[16];
        std::snprintf(size, sizeof size, "%ux%u", w, h);
        std::printf("%-18s %-8s | %8.2f %8.2f %10.2f | %8.2f %8.2f %10.2f%s\n", c.name, size, s.psnr, s.meanDeltaE,
                    sc.meanPatchDeltaE, l.psnr, l.meanDeltaE, lc.meanPatchDeltaE, dropped ? " (live dropped it)" : "");
        if (chart)
            std::printf("%-18s %-8s | grey chroma mean %5.2f max %5.2f | grey chroma mean %5.2f max %5.2f\n", "", "",
                        sc.meanGreyChroma, sc.maxGreyChroma, lc.meanGreyChroma, lc.maxGreyChroma);
        if (!pngDir.empty()) {
            SavePng(pngDir + "/" + c.name + "-truth.png", truth);
            SavePng(pngDir + "/" + c.name + "-still.png", still);
            SavePng(pngDir + "/" + c.name + "-live.png", live);
        }
    }
    std::printf("(dE00: mean CIEDE2000 over the picture less %u pixels at each edge; patch dE00: mean over the 24\n"
                " chart patches of their middle halves; grey chroma: C*ab of the six grey patches)\n",
                kBorder);
    return 0;
}
