// Image quality of the colour paths against ground truth: CPSNR table and a contact sheet of crops.
//   image_quality [--out DIR]   (photographs fetched by bench/fetch_photos.sh)
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bayer_mosaic.h"
#include "imagelib/color_process_mmx.h"
#include "opencv_demosaic.h"
#include "photo.h"
#include "test_photos.h"

namespace imagelib::bench {
namespace {

// Pixels on every side left out of the comparison: each method fills its border differently.
constexpr unsigned kBorder = 8;
// Each crop covers kCrop * kZoom = 256 pixels square on the sheet, so the window found in the
// truth must fit kCrop pixels inside the border.
constexpr unsigned kCrop = 128;  // contact-sheet crop, shown twice enlarged
constexpr unsigned kZoom = 2;
// Width of the white space between neighbouring tiles in a row, and also the height of the white
// space below each row of the sheet.
constexpr unsigned kGap = 4;

// kMethods is both the count and the array size. The order must match kMethodNames and the results
// array. kBilinear, kVng and kEdgeAware must stay consecutive because main fills them as kBilinear
// + v.
enum Method { kHq, kFast, kBilinear, kVng, kEdgeAware, kMethods };
const char* const kMethodNames[kMethods] = {"HQ path", "fast path", "CV bilinear", "CV VNG", "CV edge-aware"};

// The colour paths with neutral settings: no tone change, no sharpening, no colour change.
void Neutral(CColorProcess_MMX& colour)
{
    colour.SetGammaValue(1.0);
    colour.SetContrastScale(1.0);
    colour.SetBrightness(0);
    colour.SetRBGain(1.0, 1.0);
    colour.SetSatu(1.0);
    colour.SetHue(0.0);
    colour.SetEdgeScale(0.0);
}

// The library's colour process runs on a copy of the mosaic: ColorProcess_MMX when highQuality is
// set, ColorProcess_MMX_MoreFaster otherwise. The output goes through FromBottomUpBgr so that it
// can be compared pixel for pixel with the truth.
RgbImage RunColourPath(const std::vector<std::uint8_t>& mosaic, unsigned w, unsigned h, bool highQuality)
{
    CColorProcess_MMX colour;
    colour.SetRes(w, h);
    Neutral(colour);
    // The mosaic is first copied into the raw buffer the colour process reads. work is scratch
    // space sized by ColorWorkElements for this w x h.
    std::vector<std::uint8_t> raw(RawImageBytes(w, h));
    CopyToRaw(mosaic, w, h, raw.data());
    std::vector<short> work(ColorWorkElements(w, h));
    std::vector<std::uint8_t> out(OutputImageBytes(w, h));
    if (highQuality)
        colour.ColorProcess_MMX(raw.data(), out.data(), work.data());
    else
        colour.ColorProcess_MMX_MoreFaster(raw.data(), out.data(), work.data());
    return FromBottomUpBgr(out.data(), w, h);
}

// The kCrop x kCrop window with the most green detail, on a coarse grid.
std::pair<unsigned, unsigned> DetailedWindow(const RgbImage& truth)
{
    // If the image is too small for any window, the loops below never run and this default, the
    // top-left corner inside the border, is returned.
    std::pair<unsigned, unsigned> best{kBorder, kBorder};
    double bestDetail = -1;
    // Candidates step 32 pixels and keep kBorder clear on the far side too. For a 640-wide image x
    // tries 8, 40, ..., 488: 488 + 128 + 8 = 624 fits, while 520 + 136 = 656 does not.
    for (unsigned y = kBorder; y + kCrop + kBorder <= truth.height; y += 32)
        for (unsigned x = kBorder; x + kCrop + kBorder <= truth.width; x += 32) {
            double detail = 0;
            // Detail sums the absolute green differences to the right and lower neighbours on
            // every second pixel. xx + 1 and yy + 1 stay inside the image because the window ends
            // kBorder before the edge.
            for (unsigned yy = y; yy < y + kCrop; yy += 2)
                for (unsigned xx = x; xx < x + kCrop; xx += 2)
                    detail += std::abs(int(PixelAt(truth, xx + 1, yy)[1]) - PixelAt(truth, xx, yy)[1]) +
                              std::abs(int(PixelAt(truth, xx, yy + 1)[1]) - PixelAt(truth, xx, yy)[1]);
            // The strict comparison keeps the first window on ties. Because bestDetail starts at
            // -1, even a perfectly flat image takes its first window.
            if (detail > bestDetail) {
                bestDetail = detail;
                best = {x, y};
            }
        }
    return best;
}

void PasteZoomed(RgbImage& sheet, const RgbImage& from, std::pair<unsigned, unsigned> window, unsigned left,
                 unsigned top)
{
    for (unsigned y = 0; y < kCrop * kZoom; ++y)
        for (unsigned x = 0; x < kCrop * kZoom; ++x) {
            const std::uint8_t* src = PixelAt(from, window.first + x / kZoom, window.second + y / kZoom);
            std::uint8_t* dst = PixelAt(sheet, left + x, top + y);
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
}

}  // namespace
}  // namespace imagelib::bench

int main(int argc, char** argv)
{
    using namespace imagelib::bench;
    CLI::App app{"Image quality of the colour paths against OpenCV's Bayer conversions"};
    std::string outDir = "build/quality";
    app.add_option("--out", outDir, "folder for the contact sheet");
    CLI11_PARSE(app, argc, argv);

    // This check runs before any photograph is scored. With a different pattern reading, the
    // OpenCV columns would compare red against blue.
    if (!OpenCvDemosaic::LayoutMatches()) {
        std::fprintf(stderr, "image_quality: OpenCV does not read the camera's mosaic as expected\n");
        return 1;
    }
    constexpr unsigned kTile = kCrop * kZoom;
    // Must match the columns array built for each photograph below, which uses the same order.
    constexpr unsigned kColumns = 4;  // truth | HQ | fast | OpenCV edge-aware
    std::vector<RgbImage> rows;
    std::vector<double> sums(kMethods, 0.0);
    unsigned counted = 0;

    std::printf("CPSNR in dB (%u-pixel border left out)\n%-16s %9s", kBorder, "image", "size");
    for (const char* name : kMethodNames) std::printf(" %13s", name);
    std::printf("\n");
    // A photograph that fails to load ends the program with status 1 before any sheet is written.
    for (const PhotoSource& source : QualityPhotos()) {
        const RgbImage photo = LoadPhoto(PhotoRoot() + source.path, source.jpegScale);
        if (photo.pixels.empty()) {
            std::fprintf(stderr, "image_quality: %s missing under %s; run bench/fetch_photos.sh first\n",
                         source.name.c_str(), PhotoRoot().c_str());
            return 1;
        }
        // The colour paths need a width that is a multiple of 8 and an even height.
        const RgbImage truth = CropCentre(photo, photo.width / 8 * 8, photo.height / 2 * 2);
        // For example, a 1001 x 667 photo yields a centred 1000 x 666 crop, and every method below
        // works at that size.
        const unsigned w = truth.width, h = truth.height;
        // All five methods start from this one mosaic sampled from the truth, so the differences
        // between them come only from reconstruction.
        const std::vector<std::uint8_t> mosaic = ColourFilterMosaic(truth);

        RgbImage results[kMethods];
        results[kHq] = RunColourPath(mosaic, w, h, true);
        results[kFast] = RunColourPath(mosaic, w, h, false);
        // One OpenCvDemosaic serves all three variants. Result is read straight after each Run
        // because the next Run overwrites its single output buffer.
        OpenCvDemosaic opencv(w, h);
        const OpenCvVariant variants[] = {OpenCvVariant::kBilinear, OpenCvVariant::kVng, OpenCvVariant::kEdgeAware};
        for (int v = 0; v < 3; ++v) {
            opencv.Run(mosaic.data(), variants[v]);
            results[kBilinear + v] = opencv.Result(variants[v]);
        }

        std::printf("%-16s %4ux%-4u", source.name.c_str(), w, h);
        for (int m = 0; m < kMethods; ++m) {
            // sums collects each method's CPSNR, with kBorder pixels left out, for the averages
            // printed after the loop.
            const double db = Cpsnr(truth, results[m], kBorder);
            sums[m] += db;
            std::printf(" %13.2f", db);
        }
        std::printf("\n");
        ++counted;

        const auto window = DetailedWindow(truth);
        // The row is four tiles plus three gaps wide (4 * 256 + 3 * 4 = 1036). It is pre-filled
        // with 255 so the gaps come out white.
        RgbImage row{kColumns * kTile + (kColumns - 1) * kGap, kTile,
                     std::vector<std::uint8_t>((kColumns * kTile + (kColumns - 1) * kGap) * kTile * 3, 255)};
        // Only the HQ, fast and edge-aware results go on the sheet beside the truth; bilinear and
        // VNG appear only in the table.
        const RgbImage* columns[kColumns] = {&truth, &results[kHq], &results[kFast], &results[kEdgeAware]};
        for (unsigned c = 0; c < kColumns; ++c) PasteZoomed(row, *columns[c], window, c * (kTile + kGap), 0);
        rows.push_back(std::move(row));
    }
    std::printf("%-16s %9s", "average", "");
    // The averages are per photograph: each sum is divided by the number of photographs scored.
    for (int m = 0; m < kMethods; ++m) std::printf(" %13.2f", sums[m] / counted);
    std::printf("\n");

    const unsigned sheetWidth = rows.front().width;
    // Each row takes kTile + kGap lines, so a white gap also follows the last row. Row r is copied
    // whole, starting r * (kTile + kGap) lines down.
    RgbImage sheet{sheetWidth, static_cast<unsigned>(rows.size()) * (kTile + kGap),
                   std::vector<std::uint8_t>(sheetWidth * rows.size() * (kTile + kGap) * 3, 255)};
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::copy(rows[r].pixels.begin(), rows[r].pixels.end(),
                  sheet.pixels.begin() + static_cast<std::ptrdiff_t>(r * (kTile + kGap) * sheetWidth * 3));
    // The folder and any missing parents are created, so the default build/quality works on a tree
    // where it does not exist yet.
    std::filesystem::create_directories(outDir);
    const std::string sheetPath = outDir + "/contact_sheet.png";
    if (!SavePng(sheetPath, sheet)) {
        std::fprintf(stderr, "image_quality: cannot write %s\n", sheetPath.c_str());
        return 1;
    }
    std::printf("contact sheet (truth | HQ path | fast path | OpenCV edge-aware, crops enlarged %ux): %s\n", kZoom,
                sheetPath.c_str());
    return 0;
}
