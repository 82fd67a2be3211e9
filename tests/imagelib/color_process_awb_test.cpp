// Automatic white balance: cell statistics, selection windows, gain estimate, bands and limits.
#include <gtest/gtest.h>

#include <vector>

#include "imagelib/color_process_mmx.h"
#include "raw_image.h"

namespace imagelib {
namespace {

using testing::RawImage;
using testing::Site;
using testing::SiteAt;

constexpr int kW = 64, kH = 32;

// Every 2 x 2 cell holds the given blue, green and red samples.
RawImage CellImage(int b, int g, int r)
{
    RawImage raw(kW, kH);
    raw.Fill([&](int x, int y) {
        const Site s = SiteAt(x, y);
        return s == Site::kBlue ? b : s == Site::kRed ? r : g;
    });
    return raw;
}

struct Awb {
    Awb() : work(AwbWorkElements(kW, kH)) { colour.SetRes(kW, kH); }
    // A whole-frame estimate, as the shell runs it: one band of all rows, then the finishing call.
    void FullFrame(RawImage& raw)
    {
        colour.SetAWBRate(kH);
        colour.SetAWBLinePos(0);
        colour.Img_AWBCalc(raw.data(), work.data());
        colour.Img_AWBCalc(raw.data(), work.data());
    }
    CColorProcess_MMX colour;
    std::vector<short> work;
};

TEST(AutoWhiteBalance, GreyImageGivesUnitGains)
{
    for (const bool still : {false, true}) {
        Awb awb;
        awb.colour.SetIsDual_DSC_ModeActive(still);
        RawImage raw = CellImage(120, 120, 120);
        awb.FullFrame(raw);
        EXPECT_EQ(awb.colour.AwbSelectedCells(), kW * kH / 4u);
        EXPECT_DOUBLE_EQ(awb.colour.RedGain(), 1.0);
        EXPECT_DOUBLE_EQ(awb.colour.BlueGain(), 1.0);
    }
}

TEST(AutoWhiteBalance, NoQualifyingCellKeepsLiveGainsAndResetsStillGains)
{
    RawImage raw = CellImage(50, 50, 200);  // far outside the I window
    Awb live;
    live.colour.SetRBGain(1.5, 1.2);
    live.FullFrame(raw);
    EXPECT_EQ(live.colour.AwbSelectedCells(), 0u);
    EXPECT_DOUBLE_EQ(live.colour.RedGain(), (1.0 + 1.5) * 0.5);  // unchanged estimate, smoothed
    EXPECT_DOUBLE_EQ(live.colour.BlueGain(), (1.0 + 1.2) * 0.5);

    Awb still;
    still.colour.SetIsDual_DSC_ModeActive(true);
    still.colour.SetRBGain(1.5, 1.2);
    still.FullFrame(raw);
    EXPECT_DOUBLE_EQ(still.colour.RedGain(), 1.0);
    EXPECT_DOUBLE_EQ(still.colour.BlueGain(), 1.0);
}

TEST(AutoWhiteBalance, SaturatedCellCountsButAddsNothing)
{
    Awb awb;
    RawImage raw = CellImage(120, 120, 120);
    // One cell inside both windows (I = -82, Q = -5, Y = 200) with a clipped blue sample.
    raw.at(10, 6) = 255;
    raw.at(11, 6) = 200;
    raw.at(10, 7) = 200;
    raw.at(11, 7) = 140;
    awb.FullFrame(raw);
    EXPECT_EQ(awb.colour.AwbSelectedCells(), kW * kH / 4u);
    EXPECT_DOUBLE_EQ(awb.colour.RedGain(), 1.0);
    EXPECT_DOUBLE_EQ(awb.colour.BlueGain(), 1.0);
}

TEST(AutoWhiteBalance, RedGainIsLimited)
{
    // Green twice 100, red 40: an estimated red gain of 2.5 (I = -43, Q = -43).
    Awb live;
    RawImage raw = CellImage(100, 100, 40);
    live.FullFrame(raw);
    EXPECT_DOUBLE_EQ(live.colour.RedGain(), 1.75);  // smoothed with the previous 1.0
    live.FullFrame(raw);
    EXPECT_DOUBLE_EQ(live.colour.RedGain(), 1.8);
    EXPECT_DOUBLE_EQ(live.colour.BlueGain(), 1.0);

    // After a still-picture classification the red maximum is 1.2, also for live video.
    Awb classified;
    classified.colour.SetIsDual_DSC_ModeActive(true);
    RawImage grey = CellImage(100, 100, 100);
    classified.FullFrame(grey);
    classified.colour.SetIsDual_DSC_ModeActive(false);
    RawImage warm = CellImage(150, 100, 40);  // I = -79, Q = -8: inside the narrowed windows
    classified.FullFrame(warm);
    EXPECT_DOUBLE_EQ(classified.colour.RedGain(), 1.2);
    EXPECT_DOUBLE_EQ(classified.colour.BlueGain(), 0.85);
}

TEST(AutoWhiteBalance, HalfHeightRateProcessesThenFinishesThenRestarts)
{
    Awb awb;
    RawImage raw = CellImage(100, 100, 80);
    awb.colour.SetAWBRate(kH);
    EXPECT_EQ(awb.colour.AwbRate(), kH / 2);
    awb.colour.SetAWBLinePos(0);
    awb.colour.Img_AWBCalc(raw.data(), awb.work.data());
    EXPECT_EQ(awb.colour.AwbLinePos(), kH / 2u);
    EXPECT_DOUBLE_EQ(awb.colour.RedGain(), 1.0);
    awb.colour.Img_AWBCalc(raw.data(), awb.work.data());
    EXPECT_EQ(awb.colour.AwbLinePos(), 0u);
    const double red = awb.colour.RedGain();
    EXPECT_DOUBLE_EQ(red, (1.0 + 1.25) * 0.5);
    awb.colour.Img_AWBCalc(raw.data(), awb.work.data());
    EXPECT_EQ(awb.colour.AwbLinePos(), kH / 2u);
    EXPECT_DOUBLE_EQ(awb.colour.RedGain(), red);
}

TEST(AutoWhiteBalance, BandsGiveTheSameEstimateAsOnePass)
{
    RawImage raw(kW, kH);
    raw.Fill([](int x, int y) { return 90 + (x * 7 + y * 13) % 40 + (SiteAt(x, y) == Site::kRed ? -20 : 0); });
    Awb whole, banded;
    whole.FullFrame(raw);
    banded.colour.SetAWBRate(6);  // 3 row pairs per call: 6 calls, the last one short
    banded.colour.SetAWBLinePos(0);
    int calls = 0;
    do {
        banded.colour.Img_AWBCalc(raw.data(), banded.work.data());
        ++calls;
    } while (banded.colour.AwbLinePos() != 0);
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(banded.colour.AwbSelectedCells(), whole.colour.AwbSelectedCells());
    EXPECT_DOUBLE_EQ(banded.colour.RedGain(), whole.colour.RedGain());
    EXPECT_DOUBLE_EQ(banded.colour.BlueGain(), whole.colour.BlueGain());
    EXPECT_NE(whole.colour.RedGain(), 1.0);
}

TEST(AutoWhiteBalance, StillPictureClassificationSetsWindowsAndLimits)
{
    struct Case {
        int b, g, r;
        short iMin, iMax, qMin, qMax;
        double rMin, bMax;
    };
    const Case cases[] = {
        {150, 100, 60, -40, 20, -10, 20, 0.73, 1.4},   // cool scene
        {100, 100, 100, -80, 20, -10, 20, 0.73, 1.4},  // neutral scene
        {60, 100, 140, -80, 80, -20, 20, 0.57, 2.0},   // strongly warm scene
    };
    for (const Case& c : cases) {
        Awb awb;
        awb.colour.SetIsDual_DSC_ModeActive(true);
        RawImage raw = CellImage(c.b, c.g, c.r);
        awb.FullFrame(raw);
        SCOPED_TRACE(c.b);
        EXPECT_EQ(awb.colour.AwbIMin(), c.iMin);
        EXPECT_EQ(awb.colour.AwbIMax(), c.iMax);
        EXPECT_EQ(awb.colour.AwbQMin(), c.qMin);
        EXPECT_EQ(awb.colour.AwbQMax(), c.qMax);
        EXPECT_DOUBLE_EQ(awb.colour.AwbRedGainMin(), c.rMin);
        EXPECT_DOUBLE_EQ(awb.colour.AwbBlueGainMax(), c.bMax);
        EXPECT_DOUBLE_EQ(awb.colour.AwbRedGainMax(), 1.2);
        EXPECT_DOUBLE_EQ(awb.colour.AwbBlueGainMin(), 0.85);
    }
}

// The still pipeline's four-way rule: cells of Y = 100 in the given numbers of greenish, cool and
// magenta cells (all others neutral), so D = 0.08 x 512 cells.
TEST(AutoWhiteBalance, FourWayStillClassification)
{
    struct Case {
        const char* scene;
        int b, r;           // the bulk of the cells
        int cool, magenta;  // cells replaced by cool (120, 100, 80) and magenta (120, 100, 120) ones
        short iMin, iMax, qMin;
        double rMin, rMax, bMin, bMax;
    };
    const Case cases[] = {
        {"neutral", 100, 100, 0, 0, -80, 20, -10, 0.73, 1.2, 0.85, 1.4},
        {"strongly warm", 60, 140, 0, 0, -80, 80, -20, 0.57, 1.2, 0.85, 2.0},
        {"cool", 150, 60, 0, 0, -25, 40, -10, 0.73, 1.2, 0.85, 1.4},
        // 8 cool cells: 0.15 D < X < 0.23 D; greenish bulk: the limits are left as they were.
        {"greenish", 80, 80, 8, 0, -80, 20, -25, 1.0, 1.8, 0.8, 2.0},
        {"greenish with magenta", 80, 80, 8, 1, -25, 40, -10, 0.73, 1.2, 0.85, 1.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        Awb awb;
        awb.colour.SetIsDual_DSC_ModeActive(true);
        awb.colour.SetAwbSceneRule(CColorProcess_MMX::AwbSceneRule::kFourWay);
        RawImage raw = CellImage(c.b, 100, c.r);
        for (int k = 0; k < c.cool + c.magenta; ++k) {
            raw.at(2 * k, 0) = 120;
            raw.at(2 * k + 1, 1) = k < c.cool ? 80 : 120;
        }
        awb.FullFrame(raw);
        EXPECT_EQ(awb.colour.AwbIMin(), c.iMin);
        EXPECT_EQ(awb.colour.AwbIMax(), c.iMax);
        EXPECT_EQ(awb.colour.AwbQMin(), c.qMin);
        EXPECT_EQ(awb.colour.AwbQMax(), 20);
        EXPECT_DOUBLE_EQ(awb.colour.AwbRedGainMin(), c.rMin);
        EXPECT_DOUBLE_EQ(awb.colour.AwbRedGainMax(), c.rMax);
        EXPECT_DOUBLE_EQ(awb.colour.AwbBlueGainMin(), c.bMin);
        EXPECT_DOUBLE_EQ(awb.colour.AwbBlueGainMax(), c.bMax);
    }
}

TEST(AutoWhiteBalance, RateSetter)
{
    CColorProcess_MMX colour;  // 352 x 288
    colour.SetAWBRate(0);
    EXPECT_EQ(colour.AwbRate(), 1);
    colour.SetAWBRate(120);
    EXPECT_EQ(colour.AwbRate(), 60);
    colour.SetAWBRate(1000);
    EXPECT_EQ(colour.AwbRate(), 144);
}

}  // namespace
}  // namespace imagelib
