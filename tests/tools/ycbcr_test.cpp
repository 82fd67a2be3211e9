// Captured BGR pictures → BT.601 limited-range planes and top-down rows: known colours give known
// Y'CbCr, and the driver's bottom row ends up last.
#include "ycbcr.h"

#include <gtest/gtest.h>

#include <vector>

#include "bgr_image.h"

namespace {

TEST(YCbCr601, KnownColours)
{
    struct Case {
        const char* name;
        std::uint8_t r, g, b;
        camcap::YCbCr expected;
    };
    // Reference values of the BT.601 limited-range matrix, rounded to nearest.
    const Case cases[] = {
        {"black", 0, 0, 0, {16, 128, 128}},
        {"white", 255, 255, 255, {235, 128, 128}},
        {"red", 255, 0, 0, {81, 90, 240}},
        {"green", 0, 255, 0, {145, 54, 34}},
        {"blue", 0, 0, 255, {41, 240, 110}},
        {"yellow", 255, 255, 0, {210, 16, 146}},
        {"cyan", 0, 255, 255, {170, 166, 16}},
        {"magenta", 255, 0, 255, {106, 202, 222}},
        {"mid grey", 128, 128, 128, {126, 128, 128}},
    };
    for (const Case& c : cases) {
        const camcap::YCbCr got = camcap::ToYCbCr601(c.r, c.g, c.b);
        EXPECT_EQ(got.y, c.expected.y) << c.name;
        EXPECT_EQ(got.cb, c.expected.cb) << c.name;
        EXPECT_EQ(got.cr, c.expected.cr) << c.name;
    }
}

// A 2 x 2 picture as the driver delivers it: bytes blue, green, red; the bottom row first.
const std::vector<std::uint8_t> kBottomUp = {
    0,   0, 255, 0,   255, 0,    // bottom row: red, green
    255, 0, 0,   255, 255, 255,  // top row: blue, white
};

TEST(YCbCr601, PlanesAreTopRowFirstYThenCbThenCr)
{
    std::vector<std::uint8_t> planes;
    camcap::BottomUpBgrToPlanes444(kBottomUp, 2, 2, planes);
    const std::vector<std::uint8_t> expected = {41,  235, 81,  145,  // Y: blue, white / red, green
                                                240, 128, 90,  54,   // Cb
                                                110, 128, 240, 34};  // Cr
    EXPECT_EQ(planes, expected);
}

TEST(BgrImage, RowsFlipForPlayersAndPng)
{
    std::vector<std::uint8_t> bgr;
    camcap::BottomUpToTopDownBgr(kBottomUp, 2, 2, bgr);
    EXPECT_EQ(bgr, (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}));
    std::vector<std::uint8_t> rgb;
    camcap::BottomUpBgrToTopDownRgb(kBottomUp, 2, 2, rgb);
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0}));
}

}  // namespace
