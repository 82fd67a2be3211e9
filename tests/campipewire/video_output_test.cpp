// The published pictures: sizes, row order and colours of each format made from a driver frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video_output.h"

namespace campipewire {
namespace {

constexpr int kWidth = 4, kHeight = 4;

// A bottom-up BGR frame whose top row (stored last) is white and every other row black.
std::vector<std::uint8_t> WhiteTopRow()
{
    std::vector<std::uint8_t> bgr(kWidth * kHeight * 3, 0);
    for (int x = 0; x < kWidth * 3; ++x) bgr[(kHeight - 1) * kWidth * 3 + x] = 255;
    return bgr;
}

// Luma of pixel (x, y), top row first, in each format.
int LumaAt(PixelFormat format, const std::vector<std::uint8_t>& out, int x, int y)
{
    switch (format) {
    case PixelFormat::I420: return out[y * kWidth + x];
    case PixelFormat::YUY2: return out[y * kWidth * 2 + x * 2];
    case PixelFormat::BGR: return out[(y * kWidth + x) * 3 + 1];
    }
    return -1;
}

TEST(VideoOutput, EveryFormatPutsTheTopRowFirstWithItsSizeAndLevels)
{
    struct Case {
        PixelFormat format;
        std::size_t bytes;
        int stride;
        int white, black;  // luma of full white and black
    };
    const Case cases[] = {
        {PixelFormat::I420, kWidth * kHeight * 3 / 2, kWidth, 235, 16},
        {PixelFormat::YUY2, kWidth * kHeight * 2, kWidth * 2, 235, 16},
        {PixelFormat::BGR, kWidth * kHeight * 3, kWidth * 3, 255, 0},
    };
    const std::vector<std::uint8_t> bgr = WhiteTopRow();
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatName(c.format));
        EXPECT_EQ(FrameBytes(c.format, kWidth, kHeight), c.bytes);
        EXPECT_EQ(Stride(c.format, kWidth), c.stride);
        std::vector<std::uint8_t> out(c.bytes, 0xAA);
        ConvertFrame(c.format, bgr, kWidth, kHeight, out);
        for (int x = 0; x < kWidth; ++x) {
            EXPECT_EQ(LumaAt(c.format, out, x, 0), c.white) << x;
            for (int y = 1; y < kHeight; ++y) EXPECT_EQ(LumaAt(c.format, out, x, y), c.black) << x << "," << y;
        }
    }
}

TEST(VideoOutput, ChromaIsTheMeanColourOfEachBlock)
{
    // Left half pure blue, right half pure red (every row): BT.601 gives Cb 240 / Cr 110 for blue
    // and Cb 90 / Cr 240 for red; a 2-pixel block never mixes the halves.
    std::vector<std::uint8_t> bgr(kWidth * kHeight * 3, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) bgr[(y * kWidth + x) * 3 + (x < kWidth / 2 ? 0 : 2)] = 255;
    }
    std::vector<std::uint8_t> i420(FrameBytes(PixelFormat::I420, kWidth, kHeight));
    ConvertFrame(PixelFormat::I420, bgr, kWidth, kHeight, i420);
    const std::uint8_t* cb = i420.data() + kWidth * kHeight;
    const std::uint8_t* cr = cb + kWidth * kHeight / 4;
    EXPECT_EQ(cb[0], 240);
    EXPECT_EQ(cr[0], 110);
    EXPECT_EQ(cb[1], 90);
    EXPECT_EQ(cr[1], 240);

    std::vector<std::uint8_t> yuy2(FrameBytes(PixelFormat::YUY2, kWidth, kHeight));
    ConvertFrame(PixelFormat::YUY2, bgr, kWidth, kHeight, yuy2);
    EXPECT_EQ(yuy2[1], 240);
    EXPECT_EQ(yuy2[3], 110);
    EXPECT_EQ(yuy2[5], 90);
    EXPECT_EQ(yuy2[7], 240);
}

TEST(VideoOutput, ABufferTooSmallIsLeftUntouched)
{
    const std::vector<std::uint8_t> bgr = WhiteTopRow();
    for (PixelFormat format : kPixelFormats) {
        std::vector<std::uint8_t> out(FrameBytes(format, kWidth, kHeight) - 1, 0xAA);
        ConvertFrame(format, bgr, kWidth, kHeight, out);
        EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0xAA)) << FormatName(format);
    }
}

}  // namespace
}  // namespace campipewire
