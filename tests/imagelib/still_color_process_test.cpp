// Still colour object: tables, green and colour passes, border repair, output order, enhancement.
#include "imagelib/still_color_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "raw_image.h"

namespace imagelib {
namespace {

using testing::BgrImage;
using testing::RawImage;
using testing::Site;
using testing::SiteAt;

constexpr int kW = 64, kH = 32;

struct Still {
    Still() { EXPECT_TRUE(colour.SetRes(kW, kH)); }
    BgrImage Reconstruct(RawImage& raw)
    {
        BgrImage out(kW, kH);
        colour.ColorProcess(raw.data(), out.data());
        return out;
    }
    CStillColorProcess colour;
};

// A picture of one colour everywhere.
BgrImage FlatPicture(int b, int g, int r)
{
    BgrImage p(kW, kH);
    for (std::size_t i = 0; i < p.bytes.size(); i += 3) {
        p.bytes[i] = static_cast<std::uint8_t>(b);
        p.bytes[i + 1] = static_cast<std::uint8_t>(g);
        p.bytes[i + 2] = static_cast<std::uint8_t>(r);
    }
    return p;
}

TEST(StillColorProcess, TablesFollowGainsBlackContrastAndBrightnessTruncated)
{
    CStillColorProcess colour;
    EXPECT_EQ(colour.RedTable()[1020], 1020);
    EXPECT_EQ(colour.GreenTable()[3], 3);
    colour.SetRBGain(1.3, 0.7);
    colour.SetBlackLevel(10.5);
    colour.SetContrastScale(1.5);
    colour.SetBrightness(-4);
    // ((i x gain) - black) x contrast + brightness, truncated toward zero.
    EXPECT_EQ(colour.RedTable()[100], static_cast<int>((100 * 1.3 - 10.5) * 1.5 - 4));
    EXPECT_EQ(colour.GreenTable()[100], static_cast<int>((100 - 10.5) * 1.5 - 4));
    EXPECT_EQ(colour.BlueTable()[100], static_cast<int>((100 * 0.7 - 10.5) * 1.5 - 4));
    EXPECT_EQ(colour.GreenTable()[4], -13);  // -13.75 truncates to -13
    // The enhancement's gamma tables end at 1023 and follow 1023 (i / 1023)^e, truncated.
    EXPECT_EQ(colour.Gamma07()[1023], 1023);
    EXPECT_EQ(colour.Gamma08()[0], 0);
    EXPECT_EQ(colour.Gamma09()[512], static_cast<int>(1023 * std::pow(512 / 1023.0, 0.9)));
}

TEST(StillColorProcess, FlatGreyReconstructsFlatIncludingBorders)
{
    for (const int value : {0, 37, 128, 255}) {
        Still s;
        RawImage raw(kW, kH);
        raw.Fill([&](int, int) { return value; });
        const BgrImage out = s.Reconstruct(raw);
        for (std::size_t i = 0; i < out.bytes.size(); ++i) ASSERT_EQ(out.bytes[i], value) << i;
    }
}

TEST(StillColorProcess, SampleOf255UsesTableIndex1020)
{
    Still s;
    s.colour.SetBrightness(-1);  // table[1020] = 1019 -> 254; index 1023 would give 1022 -> 255
    RawImage raw(kW, kH);
    raw.Fill([](int, int) { return 255; });
    const BgrImage out = s.Reconstruct(raw);
    EXPECT_EQ(out.at(10, 10, 0), 254);
    EXPECT_EQ(out.at(11, 11, 2), 254);
}

// Green at a blue site chooses its direction by the gradients of the same colour two away.
TEST(StillColorProcess, GreenPassDirection)
{
    struct Case {
        const char* name;
        int left2, right2, up2, down2;  // blue samples two away (own value 100)
        int expected;                   // green of the site, byte scale
    };
    // Own value 100; neighbours left 60, right 80, up 120, down 140. In table units (x 4) the
    // gradients are even, so |H - V| steps from 18 to 20 at the threshold 4 K = 20.
    const Case cases[] = {
        {"equal gradients: all four", 100, 100, 100, 100, 100},
        {"|H - V| = 18: all four", 100, 100, 100, 91, 100},
        {"V = H + 20: left and right", 100, 100, 100, 90, 70},
        {"H = V + 20: up and down", 90, 100, 100, 100, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Still s;
        RawImage raw(kW, kH);
        raw.Fill([](int, int) { return 100; });
        const int x = 20, y = 10;  // a blue site
        ASSERT_EQ(SiteAt(x, y), Site::kBlue);
        raw.at(x - 1, y) = 60;
        raw.at(x + 1, y) = 80;
        raw.at(x, y - 1) = 120;
        raw.at(x, y + 1) = 140;
        raw.at(x - 2, y) = static_cast<std::uint8_t>(c.left2);
        raw.at(x + 2, y) = static_cast<std::uint8_t>(c.right2);
        raw.at(x, y - 2) = static_cast<std::uint8_t>(c.up2);
        raw.at(x, y + 2) = static_cast<std::uint8_t>(c.down2);
        EXPECT_EQ(s.Reconstruct(raw).at(x, y, 1), c.expected);
    }
}

// Missing colours: the colour's neighbours minus their green plus the pixel's own green.
TEST(StillColorProcess, ColourPassFromNeighbourDifferences)
{
    Still s;
    RawImage raw(kW, kH);
    raw.Fill([](int, int) { return 100; });
    // Red samples around the blue site (20, 10); blue samples left and right of the green site
    // (21, 10) and above and below the green site (20, 11).
    raw.at(19, 9) = 81;
    raw.at(21, 9) = 90;
    raw.at(19, 11) = 100;
    raw.at(21, 11) = 110;
    raw.at(22, 10) = 131;
    raw.at(20, 12) = 71;
    const BgrImage out = s.Reconstruct(raw);
    // Every green is 100: the red and blue differences are the plain means (table units / 4).
    EXPECT_EQ(out.at(20, 10, 2), (4 * (81 + 90 + 100 + 110) / 4) >> 2);
    EXPECT_EQ(out.at(20, 10, 0), 100);
    EXPECT_EQ(out.at(21, 10, 0), (4 * 100 + 4 * 131) / 2 >> 2);  // green site on a blue row: blue along
    EXPECT_EQ(out.at(21, 10, 2), (4 * 90 + 4 * 110) / 2 >> 2);   // red across
    EXPECT_EQ(out.at(20, 11, 0), (4 * 100 + 4 * 71) / 2 >> 2);   // green site on a red row: blue across
    EXPECT_EQ(out.at(20, 11, 2), (4 * 100 + 4 * 110) / 2 >> 2);  // red along (19, 11) and (21, 11)
    EXPECT_EQ(out.at(20, 11, 1), 100);
}

TEST(StillColorProcess, BottomUpWithRepairedBorders)
{
    Still s;
    RawImage raw(kW, kH);
    raw.Fill([](int x, int y) { return (x * 7 + y * 13) % 256; });
    const BgrImage out = s.Reconstruct(raw);
    const std::size_t row = 3 * kW;
    const std::uint8_t* b = out.bytes.data();
    auto same = [&](std::size_t a, std::size_t c, std::size_t n) { return std::equal(b + a, b + a + n, b + c); };
    EXPECT_TRUE(same(0, 2 * row, row));
    EXPECT_TRUE(same(row, 2 * row, row));
    EXPECT_TRUE(same((kH - 1) * row, (kH - 2) * row, row));
    for (int y = 0; y < kH; ++y) {
        EXPECT_TRUE(same(y * row, y * row + 3, 3));
        EXPECT_TRUE(same(y * row + row - 6, y * row + row - 9, 3));
        EXPECT_TRUE(same(y * row + row - 3, y * row + row - 9, 3));
    }
    // Image row 10 (the top half) lands in buffer row H - 11: a picture bright at the top only.
    RawImage topLit(kW, kH);
    topLit.Fill([](int, int y) { return y < kH / 2 ? 200 : 20; });
    const BgrImage lit = s.Reconstruct(topLit);
    EXPECT_EQ(lit.bytes[(kH - 11) * row + 30], 200);
    EXPECT_EQ(lit.bytes[10 * row + 30], 20);
}

// A flat grey picture: neutral, its mean (100 in bytes) set to 110 by the brightness factor
// through the 0.7 gamma.
TEST(StillColorProcess, EnhanceFlatGrey)
{
    CStillColorProcess colour;
    ASSERT_TRUE(colour.SetRes(kW, kH));
    BgrImage p = FlatPicture(100, 100, 100);
    colour.Enhance(p.data());
    const int y = colour.Gamma07()[400];  // Y = 400, M = 100: no curve, no dark tone
    const int expected = static_cast<int>(1.1 * y * 1024) / 1024 / 4;
    for (std::size_t i = 0; i < p.bytes.size(); ++i) ASSERT_EQ(p.bytes[i], expected) << i;
}

TEST(StillColorProcess, EnhanceHueZeroKeepsColoursAndHalfTurnSwapsThem)
{
    for (const double hue : {0.0, 180.0}) {
        CStillColorProcess colour;
        ASSERT_TRUE(colour.SetRes(kW, kH));
        colour.SetHue(hue);
        BgrImage p = FlatPicture(160, 90, 60);  // blue
        colour.Enhance(p.data());
        if (hue == 0)
            EXPECT_GT(p.at(5, 5, 0), p.at(5, 5, 2) + 50);
        else
            EXPECT_GT(p.at(5, 5, 2), p.at(5, 5, 0) + 50);
    }
}

TEST(StillColorProcess, EnhanceCleansDarkImpulses)
{
    CStillColorProcess colour;
    ASSERT_TRUE(colour.SetRes(kW, kH));
    colour.SetEdgeScale(0);
    BgrImage p = FlatPicture(150, 150, 150);
    unsigned char* dot = p.data() + 3 * (10 * kW + 20);
    dot[0] = dot[1] = dot[2] = 20;
    colour.Enhance(p.data());
    EXPECT_EQ(p.bytes[3 * (10 * kW + 20) + 1], p.bytes[3 * (10 * kW + 21) + 1]);
    EXPECT_EQ(p.bytes[3 * (10 * kW + 20)], p.bytes[3 * (10 * kW + 20) + 2]);
}

// With both white-balance gains low, colour above Y = 980 is removed; with normal gains it stays.
TEST(StillColorProcess, EnhanceDesaturatesHighlightsAfterStrongCorrection)
{
    for (const double gains : {0.9, 1.0}) {
        CStillColorProcess colour;
        ASSERT_TRUE(colour.SetRes(kW, kH));
        colour.SetRBGain(gains, gains);
        BgrImage p = FlatPicture(200, 255, 255);  // Y = 1004
        colour.Enhance(p.data());
        if (gains < 0.95) {
            EXPECT_EQ(p.at(3, 3, 0), p.at(3, 3, 2));
        } else {
            EXPECT_LT(p.at(3, 3, 0) + 20, p.at(3, 3, 2));
        }
    }
}

TEST(StillColorProcess, RefusedSizesAndColourTypes)
{
    CStillColorProcess colour;
    EXPECT_FALSE(colour.SetRes(6, 480));
    EXPECT_FALSE(colour.SetRes(641, 480));
    EXPECT_FALSE(colour.SetRes(640, 5000));
    // Widths the white balance's 8-column cells cannot cover: it would stay on the old size and
    // read past the new picture's raw image.
    for (const unsigned long w : {8ul, 12ul, 644ul}) EXPECT_FALSE(colour.SetRes(w, 480)) << w;
    EXPECT_EQ(colour.Width(), 640u);
    ASSERT_TRUE(colour.SetRes(88, 72));
    EXPECT_EQ(colour.WhiteBalance().Width(), 88u);
    EXPECT_EQ(colour.WhiteBalance().Height(), 72u);
    EXPECT_FALSE(colour.SetColorType(2));
    EXPECT_TRUE(colour.SetColorType(3));
    EXPECT_EQ(colour.ThresholdL(), 3);
}

}  // namespace
}  // namespace imagelib
