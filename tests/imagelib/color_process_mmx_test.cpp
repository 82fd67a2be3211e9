// Colour reconstruction: tone curves, both colour paths, parameters and output layout.
#include "imagelib/color_process_mmx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/kernel_sets.h"
#include "raw_image.h"

namespace imagelib {
namespace {

using testing::BgrImage;
using testing::RawImage;
using testing::Site;
using testing::SiteAt;

enum class Path { kHighQuality, kFast };

// Holds a processor sized once with SetRes and a work buffer of ColorWorkElements shorts. Run
// takes the raw image by value, so each run works on its own copy and the caller's image stays
// unchanged.
struct Runner {
    explicit Runner(int w, int h) : width(w), height(h), work(ColorWorkElements(w, h))
    {
        EXPECT_TRUE(colour.SetRes(w, h));
    }
    BgrImage Run(Path path, RawImage raw)
    {
        BgrImage out(width, height);
        if (path == Path::kHighQuality)
            colour.ColorProcess_MMX(raw.data(), out.data(), work.data());
        else
            colour.ColorProcess_MMX_MoreFaster(raw.data(), out.data(), work.data());
        return out;
    }
    int width, height;
    CColorProcess_MMX colour;
    std::vector<short> work;
};

// Every path under every kernel set this machine runs.
class ColourPathTest : public ::testing::TestWithParam<std::tuple<Path, std::string>> {
protected:
    // Applies the parameter's kernel set to a fresh Runner; an unknown set name fails the
    // expectation.
    Runner MakeRunner(int w, int h)
    {
        Runner r(w, h);
        EXPECT_TRUE(r.colour.SelectKernelSet(std::get<1>(GetParam()).c_str()));
        return r;
    }
    Path path() const { return std::get<0>(GetParam()); }
};

// With default unit gains, every curve maps 100 to the green curve's 139 and the colour
// differences are zero. Every byte of every channel is therefore 139.
TEST_P(ColourPathTest, UniformRawGivesUniformGreyThroughTheGreenCurve)
{
    Runner r = MakeRunner(64, 16);
    RawImage raw(64, 16);
    raw.Fill([](int, int) { return 100; });
    const BgrImage out = r.Run(path(), raw);
    for (std::uint8_t b : out.bytes) ASSERT_EQ(b, 139);
}

TEST_P(ColourPathTest, RedSitesGiveSaturatedRedWithEqualGreenAndBlue)
{
    Runner r = MakeRunner(64, 16);
    RawImage raw(64, 16);
    raw.Fill([](int x, int y) { return SiteAt(x, y) == Site::kRed ? 200 : 50; });
    const BgrImage out = r.Run(path(), raw);
    // A two-pixel border is skipped because the edge fill changes the neighbourhoods there.
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 62; ++x) {
            // Channels are stored as blue, green, red, so index 2 is red and index 0 is blue.
            ASSERT_EQ(out.at(x, y, 2), 255) << x << "," << y;
            ASSERT_EQ(out.at(x, y, 1), 69) << x << "," << y;
            ASSERT_EQ(out.at(x, y, 0), 69) << x << "," << y;
        }
}

TEST_P(ColourPathTest, OutputRowsAreBottomUp)
{
    Runner r = MakeRunner(32, 96);
    RawImage raw(32, 96);
    const std::vector<int> marked{20, 45, 70};
    raw.Fill([&](int, int y) { return std::find(marked.begin(), marked.end(), y) != marked.end() ? 220 : 60; });
    const BgrImage out = r.Run(path(), raw);
    // Green of column 16 in each buffer row; the marked image rows are the brightest.
    auto bufferGreen = [&](int bufferRow) {
        // Byte offset of the green channel at column 16: (row x width + column) x 3 + 1.
        return out.bytes[(static_cast<std::size_t>(bufferRow) * 32 + 16) * 3 + 1];
    };
    for (int y : marked) {
        // Buffer rows run bottom-up, so image row y is stored at buffer row h - 1 - y; for
        // example, row 20 of 96 is at buffer row 75.
        const int bufferRow = 96 - 1 - y;
        EXPECT_GT(bufferGreen(bufferRow), bufferGreen(bufferRow - 3)) << y;
        EXPECT_GT(bufferGreen(bufferRow), bufferGreen(bufferRow + 3)) << y;
        EXPECT_GT(bufferGreen(bufferRow), 150) << y;
    }
    // Buffer row 85 is image row 10, which is unmarked and must stay dim.
    EXPECT_LT(bufferGreen(95 - 10), 150);
}

TEST_P(ColourPathTest, ZeroSaturationGivesGrey)
{
    Runner r = MakeRunner(32, 16);
    // A negative saturation is clamped to 0, which zeroes both colour-difference terms.
    r.colour.SetSatu(-1);
    EXPECT_EQ(r.colour.Saturation(), 0.0);
    RawImage raw(32, 16);
    raw.FillRandom(7);
    const BgrImage out = r.Run(path(), raw);
    for (std::size_t i = 0; i < out.bytes.size(); i += 3) {
        ASSERT_EQ(out.bytes[i], out.bytes[i + 1]);
        ASSERT_EQ(out.bytes[i + 1], out.bytes[i + 2]);
    }
}

// Only the high-quality path uses still mode, where it changes the sharpening dead zone and gain.
// The fast path must give identical bytes.
TEST_P(ColourPathTest, StillModeChangesOnlyTheHighQualitySharpening)
{
    Runner live = MakeRunner(48, 24);
    Runner still = MakeRunner(48, 24);
    still.colour.SetIsDual_DSC_ModeActive(true);
    RawImage raw(48, 24);
    raw.FillRandom(11);
    const BgrImage a = live.Run(path(), raw);
    const BgrImage b = still.Run(path(), raw);
    if (path() == Path::kFast)
        EXPECT_EQ(a.bytes, b.bytes);
    else
        EXPECT_NE(a.bytes, b.bytes);
}

// Two entries per available kernel set, one for each path.
std::vector<std::tuple<Path, std::string>> AllPathsAndKernels()
{
    std::vector<std::tuple<Path, std::string>> all;
    for (const std::string& set : AvailableKernelSets()) {
        all.emplace_back(Path::kHighQuality, set);
        all.emplace_back(Path::kFast, set);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(PathsAndKernels, ColourPathTest, ::testing::ValuesIn(AllPathsAndKernels()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Path::kFast ? "Fast_" : "HQ_") +
                                    std::get<1>(info.param);
                         });

// A bright red or blue sample: its sharpening stays inside its 3 x 3 block. (A green one also
// lifts the vertically interpolated green of the sites above and below it.)
TEST(ColourHighQuality, BrightPixelSharpensOnlyItsNeighbourhoodWithinTwentyLevels)
{
    // Edge scale 0.999 against 0 isolates the sharpening. Any green difference must lie within one
    // pixel of the bright sample and be at most 20, the sharpening clamp.
    for (const int at : {16, 15}) {  // blue site (16, 16), red site (15, 15)
        Runner sharp(32, 32), flat(32, 32);
        sharp.colour.SetEdgeScale(0.999);
        flat.colour.SetEdgeScale(0.0);
        RawImage raw(32, 32);
        raw.Fill([&](int x, int y) { return x == at && y == at ? 200 : 100; });
        const BgrImage a = sharp.Run(Path::kHighQuality, raw);
        const BgrImage b = flat.Run(Path::kHighQuality, raw);
        EXPECT_NE(a.at(at, at, 1), b.at(at, at, 1));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const int diff = a.at(x, y, 1) - b.at(x, y, 1);
                if (diff == 0) continue;
                EXPECT_LE(std::abs(x - at), 1) << x << "," << y;
                EXPECT_LE(std::abs(y - at), 1) << x << "," << y;
                EXPECT_LE(std::abs(diff), 20);
            }
    }
}

// The high-quality path worked through step by step on the whole image, plain integers
// throughout: the row pipeline of every kernel set, with its folded sums, must give these bytes.
std::vector<std::uint8_t> HighQualityStepByStep(const CColorProcess_MMX& colour, RawImage& raw, bool still)
{
    const int w = raw.width, h = raw.height;
    // The border fill repeats the nearest samples of the same colour: -1 and -3 read 1, -2 reads 0.
    auto inside = [](int v, int n) {
        // Mirrors out-of-range coordinates onto samples of the same parity, and so the same mosaic
        // colour. For n = 16: 16 maps to 14, 17 to 15, -1 to 1 and -2 to 0. For -3, -3 % 2 is -1,
        // so it maps to 1.
        return v >= n ? (v - n) % 2 == 0 ? n - 2 : n - 1 : v < 0 ? (v % 2 == 0 ? 0 : 1) : v;
    };
    auto sample = [&](int x, int y) -> int { return raw.at(inside(x, w), inside(y, h)); };
    auto curveOf = [&](int x, int y) {
        // The & 1 keeps negative border coordinates valid: -1 & 1 is 1 in two's complement.
        const Site site = SiteAt(x & 1, y & 1);
        return site == Site::kBlue ? colour.BlueCurve() : site == Site::kRed ? colour.RedCurve() : colour.GreenCurve();
    };
    auto p = [&](int x, int y) -> int { return curveOf(x, y)[sample(x, y)]; };
    auto q = [&](int x, int y) -> int { return colour.GreenCurve()[sample(x, y)]; };
    // At a red or blue site, compares the same-colour gradients two samples away and interpolates
    // across the flatter direction. Example: centre 100, up and down 100 give dv 0; left 60 and
    // right 140 give dh 40. Since dv is not above dh, the vertical neighbours are averaged.
    auto greenAt = [&](int x, int y) -> int {
        if (SiteAt(x & 1, y & 1) == Site::kGreen) return p(x, y);
        const int c = q(x, y);
        const int dv = (std::abs(c - q(x, y - 2)) + std::abs(c - q(x, y + 2))) >> 1;
        const int dh = (std::abs(c - q(x - 2, y)) + std::abs(c - q(x + 2, y))) >> 1;
        return dv > dh ? (q(x - 1, y) + q(x + 1, y)) >> 1 : (q(x, y - 1) + q(x, y + 1)) >> 1;
    };
    // The green grid has one extra ring on each side, because the differences below read
    // neighbours at plus or minus one.
    std::vector<int> green((w + 2) * (h + 2));
    for (int y = -1; y <= h; ++y)
        for (int x = -1; x <= w; ++x) green[(y + 1) * (w + 2) + x + 1] = greenAt(x, y);
    auto G = [&](int x, int y) { return green[(y + 1) * (w + 2) + x + 1]; };
    auto diff = [&](int x, int y) { return p(x, y) - G(x, y); };
    std::vector<int> luma(w * h), d1(w * h), d2(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int g = G(x, y);
            // The opposite colour at a red or blue site is this green plus the mean of the four
            // diagonal colour differences.
            const int diagonals =
                g + ((diff(x - 1, y - 1) + diff(x + 1, y - 1) + diff(x - 1, y + 1) + diff(x + 1, y + 1)) >> 2);
            const int leftRight = g + ((diff(x - 1, y) + diff(x + 1, y)) >> 1);
            const int upDown = g + ((diff(x, y - 1) + diff(x, y + 1)) >> 1);
            int r = 0, b = 0;
            switch (SiteAt(x, y)) {
            case Site::kBlue: b = p(x, y), r = diagonals; break;
            case Site::kRed: r = p(x, y), b = diagonals; break;
            // At green sites, even rows take blue from the left-right pair and red from the
            // up-down pair; odd rows swap them.
            case Site::kGreen:
                (y % 2 == 0 ? b : r) = leftRight;
                (y % 2 == 0 ? r : b) = upDown;
                break;
            }
            // Smooths green with 1-2-1 weights, then forms luma (r + 2gs + b) / 4 and the two
            // differences from smoothed green.
            const int gs = (G(x - 1, y) + 2 * g + G(x + 1, y)) >> 2;
            luma[y * w + x] = (r + 2 * gs + b) >> 2;
            d1[y * w + x] = r - gs;
            d2[y * w + x] = b - gs;
        }
    // Live video uses three times the dead zone and a gain halved with rounding up; for example, a
    // gain of 16384 becomes 8192.
    const int zone = still ? colour.EdgeThreshold() : 3 * colour.EdgeThreshold();
    const int gain = still ? colour.EdgeGain() : colour.EdgeGain() - (colour.EdgeGain() >> 1);
    std::vector<std::uint8_t> out(OutputImageBytes(w, h));
    auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int e = 0;
            if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2) {
                // Nine times the centre minus the 3 x 3 sum is eight times the centre minus its
                // eight neighbours.
                int l = 9 * luma[y * w + x];
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) l -= luma[(y + dy) * w + x + dx];
                // Dead zone: values within plus or minus zone give 0, larger ones are shrunk by
                // zone. For example, zone 3 and l = 10 give c = 7, and with gain 16384, (2 x 7 x
                // 16384) >> 16 = 3.
                const int c = l > zone ? l - zone : l < -zone ? l + zone : 0;
                e = std::clamp((2 * c * gain) >> 16, -20, 20);
            }
            // Sc and Ss are scaled by 16384, so multiplying by 4 and shifting by 16 applies them
            // at their real size. At Sc 26214 (saturation 1.6) this gives about 1.6 x d1.
            const int a = 4 * d1[y * w + x], b = 4 * d2[y * w + x];
            const int d1r = ((a * colour.Sc()) >> 16) + ((b * colour.Ss()) >> 16);
            const int d2r = ((b * colour.Sc()) >> 16) - ((a * colour.Ss()) >> 16);
            // Subtracting a quarter of both rotated differences makes (r + 2g + b) / 4 equal to
            // luma plus the edge term, before clamping.
            const int g = luma[y * w + x] + e - ((d1r + d2r) >> 2);
            std::uint8_t* px = &out[(static_cast<std::size_t>(h - 1 - y) * w + x) * 3];
            px[0] = clamp(g + d2r);
            px[1] = clamp(g);
            px[2] = clamp(g + d1r);
        }
    return out;
}

TEST(ColourHighQuality, RowPipelineGivesTheStepByStepResult)
{
    const struct {
        int w, h;
    } sizes[] = {{640, 48}, {88, 72}, {24, 6}, {16, 4}};
    unsigned seed = 11;
    for (const auto size : sizes)
        for (const bool still : {false, true})
            for (const std::string& set : AvailableKernelSets()) {
                SCOPED_TRACE(set + " " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                             (still ? " still" : ""));
                Runner runner(size.w, size.h);
                ASSERT_TRUE(runner.colour.SelectKernelSet(set.c_str()));
                runner.colour.SetIsDual_DSC_ModeActive(still);
                // Hue, saturation, edge threshold and the random image all vary with the seed, so
                // each run exercises different coefficients.
                runner.colour.SetHue(seed * 37 % 360);
                runner.colour.SetSatu(0.4 + seed % 5 * 0.3);
                runner.colour.SetEdgeScale(still ? 0.9 : 0.6);
                runner.colour.SetEdgeThreshold(static_cast<unsigned short>(seed % 4));
                runner.colour.SetRBGain(1.3, 1.7);
                RawImage raw(size.w, size.h);
                raw.FillRandom(seed++);
                // Smooth patches too, where the sharpening's dead zone and both green directions matter.
                raw.Fill(
                    [&](int x, int y) { return (x / 8 + y / 8) % 2 == 0 ? raw.at(x, y) : 90 + x % 7 * 3 + y % 5 * 4; });
                const std::vector<std::uint8_t> expected = HighQualityStepByStep(runner.colour, raw, still);
                EXPECT_EQ(runner.Run(Path::kHighQuality, raw).bytes, expected);
            }
}

TEST(ColourParameters, ToneCurves)
{
    CColorProcess_MMX colour;
    // These defaults match the grey level the uniform-image tests expect.
    EXPECT_EQ(colour.GreenCurve()[100], 139);
    EXPECT_EQ(colour.GreenCurve()[255], 255);
    EXPECT_EQ(colour.GreenCurve()[0], 0);
    // A red gain of 2 makes the red curve at v equal the green curve at 2v, and a blue gain of 0.5
    // maps it to v / 2. For red at 200, t = 400 is above the range, so it is limited to 255.
    colour.SetRBGain(2.0, 0.5);
    EXPECT_EQ(colour.RedCurve()[100], colour.GreenCurve()[200]);
    EXPECT_EQ(colour.BlueCurve()[200], colour.GreenCurve()[100]);
    EXPECT_EQ(colour.RedCurve()[200], 255);  // t above 1 is limited
    colour.SetBrightness(-120);
    EXPECT_EQ(colour.GreenCurve()[100], 19);
    colour.SetBrightness(120);
    EXPECT_EQ(colour.GreenCurve()[200], 255);
    colour.SetBrightness(0);
    colour.SetGammaValue(1.0);
    colour.SetContrastScale(1.5);
    EXPECT_EQ(colour.GreenCurve()[100], 150);
}

TEST(ColourParameters, CoefficientsAndClamps)
{
    CColorProcess_MMX colour;
    // Coefficients are scaled by 16384: 1.6 x 16384 = 26214.4, which gives 26214, with Ss 0 at hue
    // 0.
    EXPECT_EQ(colour.Sc(), 26214);  // saturation 1.6, hue 0
    EXPECT_EQ(colour.Ss(), 0);
    EXPECT_EQ(colour.EdgeGain(), 16384);
    colour.SetSatu(1.2);
    colour.SetHue(30);
    // At saturation 1.2 and hue 30 degrees, 1.2 x cos 30 x 16384 gives 17027 and 1.2 x sin 30 x
    // 16384 gives 9830; a negative hue flips the sign of Ss.
    EXPECT_EQ(colour.Sc(), 17027);
    EXPECT_EQ(colour.Ss(), 9830);
    colour.SetHue(-30);
    EXPECT_EQ(colour.Ss(), -9830);
    colour.SetSatu(2.5);
    // Saturation is clamped to 1.9999.
    EXPECT_EQ(colour.Saturation(), 1.9999);
    colour.SetEdgeScale(0.2);
    // The edge gain is the scale times 32768, rounded: 0.2 gives 6553.6, which becomes 6554. A
    // scale of 1.5 would give 49152, so it is clamped to 32767.
    EXPECT_EQ(colour.EdgeGain(), 6554);
    colour.SetEdgeScale(1.5);  // would not fit a signed 16-bit factor
    EXPECT_EQ(colour.EdgeGain(), 32767);
    // For these inputs the result is the floor of log2, and 0 at or below 1.
    EXPECT_EQ(CColorProcess_MMX::exp_2(32), 5);
    EXPECT_EQ(CColorProcess_MMX::exp_2(20), 4);
    EXPECT_EQ(CColorProcess_MMX::exp_2(1), 0);
    EXPECT_EQ(CColorProcess_MMX::exp_2(-4), 0);
}

TEST(ColourParameters, ResolutionMustSuitTheMosaic)
{
    CColorProcess_MMX colour;
    EXPECT_TRUE(colour.SetRes(640, 480));
    EXPECT_FALSE(colour.SetRes(642, 480));
    EXPECT_FALSE(colour.SetRes(8, 480));
    EXPECT_FALSE(colour.SetRes(640, 3));
    EXPECT_FALSE(colour.SetRes(640, 481));
    // The rejected calls leave the last accepted size, 640 x 480, in place.
    EXPECT_EQ(colour.Width(), 640u);
    EXPECT_EQ(colour.Height(), 480u);
    // An unknown kernel set name is refused, and a known one is reported back by KernelSetName.
    EXPECT_FALSE(colour.SelectKernelSet("no-such-set"));
    EXPECT_TRUE(colour.SelectKernelSet("scalar"));
    EXPECT_STREQ(colour.KernelSetName(), "scalar");
}

}  // namespace
}  // namespace imagelib
