// Hot-pixel correction: detection rules, correction, thresholds and the untested edge.
#include "imagelib/defect.h"

#include <gtest/gtest.h>

#include <memory>

#include "raw_image.h"

namespace imagelib {
namespace {

using testing::RawImage;

constexpr int kW = 32, kH = 16;

struct Pixel {
    int x, y, value;
};

// Builds a 32x16 detector in low-light mode, whose lower ring threshold (18 against 50 by default)
// lets a pixel 140 above a flat 60 count as hot.
std::unique_ptr<CDefect> LowLightDefect()
{
    auto defect = std::make_unique<CDefect>();
    defect->SetRes(kW, kH);
    defect->SetIsLowLightCndActive(true);
    return defect;
}

TEST(Defect, DetectionCases)
{
    struct Case {
        const char* name;
        std::vector<Pixel> pixels;
        std::vector<Pixel> expected;  // values after correction
        unsigned found;
    };
    // On a flat field of 60, a lone bright pixel two or more samples from every edge is found and
    // set back to 60; a pixel 10 above, a dark one, an adjacent pair and pixels one sample in from
    // the edge are left alone.
    const Case cases[] = {
        {"bright green pixel", {{11, 6, 200}}, {{11, 6, 60}}, 1},
        {"bright red pixel", {{11, 7, 200}}, {{11, 7, 60}}, 1},
        {"only 10 above", {{11, 6, 70}}, {{11, 6, 70}}, 0},
        {"dark pixel", {{11, 6, 0}}, {{11, 6, 0}}, 0},
        {"adjacent red and green", {{11, 7, 200}, {12, 7, 200}}, {{11, 7, 200}, {12, 7, 200}}, 0},
        {"two samples from the edge",
         {{1, 6, 200}, {kW - 2, 6, 200}, {6, 1, 200}},
         {{1, 6, 200}, {kW - 2, 6, 200}, {6, 1, 200}},
         0},
        {"innermost tested", {{2, 2, 200}, {kW - 3, kH - 3, 200}}, {{2, 2, 60}, {kW - 3, kH - 3, 60}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto defect = LowLightDefect();
        RawImage raw(kW, kH);
        // Every case starts from the same flat field of 60.
        raw.Fill([](int, int) { return 60; });
        for (const Pixel& p : c.pixels) raw.at(p.x, p.y) = static_cast<std::uint8_t>(p.value);
        defect->Img_Defect(raw.data());
        EXPECT_EQ(defect->DefectCount(), c.found);
        for (const Pixel& p : c.expected) EXPECT_EQ(raw.at(p.x, p.y), p.value) << p.x << "," << p.y;
    }
}

TEST(Defect, CorrectionIsTheTruncatedRingMean)
{
    auto defect = LowLightDefect();
    RawImage raw(kW, kH);
    raw.Fill([](int x, int) { return 40 + x; });  // ring of (10, 8): columns 8, 10, 12
    raw.at(10, 8) = 220;
    defect->Img_Defect(raw.data());
    ASSERT_EQ(defect->DefectCount(), 1u);
    EXPECT_EQ(defect->Defects()[0].x, 10);
    EXPECT_EQ(defect->Defects()[0].y, 8);
    // Ring values 48, 50 and 52 weighted 3, 2, 3 give (144 + 100 + 156) >> 3 = 400 / 8 = 50, the
    // shift dropping any remainder.
    EXPECT_EQ(raw.at(10, 8), (3 * 48 + 2 * 50 + 3 * 52) >> 3);
}

TEST(Defect, DefaultThresholdsNeedBrighterPixels)
{
    CDefect defect;
    defect.SetRes(kW, kH);
    EXPECT_EQ(defect.RingThreshold(), 50);
    EXPECT_EQ(defect.NeighbourThreshold(), 80);
    RawImage raw(kW, kH);
    raw.Fill([](int, int) { return 60; });
    raw.at(11, 6) = 130;  // 70 above: enough in low light, not by default
    defect.Img_Defect(raw.data());
    EXPECT_EQ(defect.DefectCount(), 0u);
    EXPECT_EQ(raw.at(11, 6), 130);
    // The same image is run again after switching to low light; switching back restores the
    // default neighbour threshold.
    defect.SetIsLowLightCndActive(true);
    EXPECT_EQ(defect.RingThreshold(), 18);
    defect.Img_Defect(raw.data());
    EXPECT_EQ(raw.at(11, 6), 60);
    defect.SetIsLowLightCndActive(false);
    EXPECT_EQ(defect.NeighbourThreshold(), 80);
}

}  // namespace
}  // namespace imagelib
