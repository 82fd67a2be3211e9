// Picture enlargers: the exact interpolation rules, the last row and column, and buffer bounds.
#include "imagelib/picture_enlarger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace imagelib {
namespace {

// Bytes past each picture's room, filled with kFill and checked afterwards to catch writes beyond
// the output size.
constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kFill = 0xC3;

// One byte buffer holds a dense source at its start and the enlarged result in place; width is
// used only by At, so At addresses the larger picture.
struct Picture {
    // Every byte, guard included, starts as kFill.
    Picture(unsigned w, std::size_t room) : width(w), bytes(room + kGuard, kFill) {}
    // 3 bytes per pixel in row-major order, with width giving the row length.
    std::uint8_t* At(unsigned x, unsigned y) { return bytes.data() + (std::size_t(y) * width + x) * 3; }
    // Fills only the first w x h x 3 bytes; a fixed mt19937 seed makes every run use the same
    // picture.
    void Random(unsigned w, unsigned h, unsigned seed)
    {
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < std::size_t(w) * h * 3; ++i) bytes[i] = static_cast<std::uint8_t>(rng());
    }
    // True only when every byte from room to the end still holds kFill.
    bool GuardIntact(std::size_t room) const
    {
        for (std::size_t i = room; i < bytes.size(); ++i)
            if (bytes[i] != kFill) return false;
        return true;
    }
    unsigned width;  // of the picture the accessor addresses
    std::vector<std::uint8_t> bytes;
};

// EnlargeQvgaToVga works in place: the 320x240 source sits at the buffer's start and the 640x480
// result overwrites it.
TEST(EnlargeQvgaToVga, SpreadMidpointsAndEdgeDirection)
{
    Picture p(640, kVgaBytes);
    p.Random(320, 240, 1);
    // The source is copied first because enlarging overwrites it.
    const std::vector<std::uint8_t> source(p.bytes.begin(), p.bytes.begin() + kQvgaBytes);
    auto src = [&](unsigned x, unsigned y, int c) { return source[(y * 320 + x) * 3 + static_cast<unsigned>(c)]; };
    EnlargeQvgaToVga(p.bytes.data());
    EXPECT_TRUE(p.GuardIntact(kVgaBytes));
    // Even/even output pixels are the source pixels themselves, sampled every 7th row and every
    // 5th column.
    for (unsigned y = 0; y < 240; y += 7)
        for (unsigned x = 0; x < 320; x += 5)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(p.At(2 * x, 2 * y)[c], src(x, y, c));
    // Even rows: odd pixels between their spread neighbours; odd rows: even pixels between the rows.
    EXPECT_EQ(p.At(21, 10)[1], (src(10, 5, 1) + src(11, 5, 1)) / 2);
    EXPECT_EQ(p.At(20, 11)[2], (src(10, 5, 2) + src(10, 6, 2)) / 2);
    // Odd row, odd pixel: blue decides for blue and red, green for itself.
    for (unsigned y = 1; y < 477; y += 6)
        for (unsigned x = 1; x < 637; x += 10) {
            // Left, right, above and below neighbours, all read from the enlarged output; the
            // loops stop at y = 476 and x = 636, so y + 1 and x + 1 stay clear of the repeated
            // last row and column.
            const std::uint8_t *l = p.At(x - 1, y), *r = p.At(x + 1, y), *a = p.At(x, y - 1), *b = p.At(x, y + 1);
            // The horizontal mean is chosen only when its difference is strictly smaller; a tie
            // takes the vertical mean.
            const bool alongBlue = std::abs(l[0] - r[0]) < std::abs(a[0] - b[0]);
            const bool alongGreen = std::abs(l[1] - r[1]) < std::abs(a[1] - b[1]);
            ASSERT_EQ(p.At(x, y)[0], alongBlue ? (l[0] + r[0]) / 2 : (a[0] + b[0]) / 2);
            ASSERT_EQ(p.At(x, y)[1], alongGreen ? (l[1] + r[1]) / 2 : (a[1] + b[1]) / 2);
            // Channel 2 follows the direction chosen for channel 0 and not its own.
            ASSERT_EQ(p.At(x, y)[2], alongBlue ? (l[2] + r[2]) / 2 : (a[2] + b[2]) / 2);
        }
    // The last column and row repeat their neighbours.
    for (unsigned y = 0; y < 480; y += 13) EXPECT_TRUE(std::equal(p.At(639, y), p.At(639, y) + 3, p.At(638, y)));
    // 1920 bytes is one 640-pixel row, so the whole last row equals row 478.
    EXPECT_TRUE(std::equal(p.At(0, 479), p.At(0, 479) + 1920, p.At(0, 478)));
}

TEST(EnlargeQvgaToVga, HorizontalRampGivesExactMidpoints)
{
    Picture p(640, kVgaBytes);
    // Even values: every mean of two is exact.
    auto ramp = [](unsigned x) { return static_cast<std::uint8_t>(x * 4 / 5 / 2 * 2); };
    for (unsigned y = 0; y < 240; ++y)
        for (unsigned x = 0; x < 320; ++x) {
            // The source is written densely at width 320, not through At, which uses the output
            // width 640.
            std::uint8_t* q = p.bytes.data() + (y * 320 + x) * 3;
            q[0] = q[1] = q[2] = ramp(x);
        }
    EnlargeQvgaToVga(p.bytes.data());
    for (unsigned y = 0; y < 480; y += 2)
        for (unsigned x = 1; x < 639; x += 2)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(p.At(x, y)[c], (ramp(x / 2) + ramp(x / 2 + 1)) / 2) << x;
}

// Every mean of equal values is that value, so a uniform colour must survive the bilinear
// enlargement exactly.
TEST(EnlargeVgaToSxga, UniformStaysUniform)
{
    Picture p(1280, kSxgaBytes);
    // Only the first kVgaBytes, the 640x480 source, are filled.
    for (std::size_t i = 0; i < kVgaBytes; i += 3) {
        p.bytes[i] = 10;
        p.bytes[i + 1] = 200;
        p.bytes[i + 2] = 77;
    }
    EnlargeVgaToSxga(p.bytes.data());
    for (std::size_t i = 0; i < kSxgaBytes; i += 3) {
        ASSERT_EQ(p.bytes[i], 10) << i;
        ASSERT_EQ(p.bytes[i + 1], 200) << i;
        ASSERT_EQ(p.bytes[i + 2], 77) << i;
    }
    EXPECT_TRUE(p.GuardIntact(kSxgaBytes));
}

TEST(EnlargeVgaToSxga, BilinearWithRepeatedLastPair)
{
    Picture p(1280, kSxgaBytes);
    p.Random(640, 480, 2);
    const std::vector<std::uint8_t> source(p.bytes.begin(), p.bytes.begin() + kVgaBytes);
    auto src = [&](unsigned x, unsigned y, int c) { return source[(y * 640 + x) * 3 + static_cast<unsigned>(c)]; };
    EnlargeVgaToSxga(p.bytes.data());
    EXPECT_TRUE(p.GuardIntact(kSxgaBytes));
    // The loops stop before x = 639 and y = 479, whose outputs come from the repeated last pair
    // and are checked separately.
    for (unsigned y = 0; y < 479; y += 11)
        for (unsigned x = 0; x < 639; x += 7)
            for (int c = 0; c < 3; ++c) {
                // pp is the source pixel, r its right neighbour, d the one below and q the
                // diagonal.
                const int pp = src(x, y, c), r = src(x + 1, y, c), d = src(x, y + 1, c), q = src(x + 1, y + 1, c);
                ASSERT_EQ(p.At(2 * x, 2 * y)[c], pp);
                ASSERT_EQ(p.At(2 * x + 1, 2 * y)[c], (pp + r) / 2);
                ASSERT_EQ(p.At(2 * x, 2 * y + 1)[c], (pp + d) / 2);
                // The four-pixel mean truncates, like the two-pixel means.
                ASSERT_EQ(p.At(2 * x + 1, 2 * y + 1)[c], (pp + d + q + r) / 4);
            }
    // On the even rows checked, the last output column repeats column 1278.
    for (unsigned y = 0; y < 960; y += 2) ASSERT_TRUE(std::equal(p.At(1279, y), p.At(1279, y) + 3, p.At(1278, y)));
    // In the last row pair every pixel repeats its source pixel.
    for (unsigned x = 0; x < 1280; x += 3)
        for (int c = 0; c < 3; ++c) {
            // Rows 958 and 959 both come from source row 479, column x / 2, with no horizontal
            // mean.
            ASSERT_EQ(p.At(x, 958)[c], src(x / 2, 479, c));
            ASSERT_EQ(p.At(x, 959)[c], src(x / 2, 479, c));
        }
}

// Source pictures constant along one axis, so the other pass alone shows.
std::vector<std::uint8_t> Stripes(bool varyAcross, unsigned seed)
{
    std::mt19937 rng(seed);
    // One random colour per column (640) or per row (480), repeated along the other axis.
    std::vector<std::uint8_t> line(3 * (varyAcross ? 640 : 480));
    for (auto& v : line) v = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> s(kVgaBytes);
    for (unsigned y = 0; y < 480; ++y)
        for (unsigned x = 0; x < 640; ++x)
            for (unsigned c = 0; c < 3; ++c) s[(y * 640 + x) * 3 + c] = line[(varyAcross ? x : y) * 3 + c];
    return s;
}

// 640 to 800 is a 4:5 ratio, so the weights repeat every five outputs; the weights are out of 256.
TEST(LinearEnlarge, SvgaPhases)
{
    const auto across = Stripes(true, 3);
    Picture t(800, kSvgaBytes);
    ASSERT_TRUE(LinearEnlarge(across.data(), 640, 480, t.bytes.data(), 800, 600));
    EXPECT_TRUE(t.GuardIntact(kSvgaBytes));
    auto col = [&](unsigned x, unsigned c) { return across[x * 3 + c]; };
    for (unsigned c = 0; c < 3; ++c) {
        // Output 5 maps to source 4 exactly; output 1 at source position 0.8 takes 51/256 of
        // column 0 and 205/256 of column 1; output 3 at 2.4 takes 154 and 102.
        EXPECT_EQ(t.At(0, 300)[c], col(0, c));
        EXPECT_EQ(t.At(5, 300)[c], col(4, c));
        EXPECT_EQ(t.At(1, 599)[c], (51 * col(0, c) + 205 * col(1, c)) / 256);
        EXPECT_EQ(t.At(3, 0)[c], (154 * col(2, c) + 102 * col(3, c)) / 256);
        // The last output weighs the last source pixel twice, never a pixel beyond the row.
        EXPECT_EQ(t.At(799, 10)[c], col(639, c));
    }
    // The same buffer is reused: the second call overwrites all of 800x600, so nothing from the
    // first result remains.
    const auto down = Stripes(false, 4);
    ASSERT_TRUE(LinearEnlarge(down.data(), 640, 480, t.bytes.data(), 800, 600));
    auto row = [&](unsigned y, unsigned c) { return down[y * 640 * 3 + c]; };
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_EQ(t.At(400, 0)[c], row(0, c));
        // The vertical pass uses the same phase weights as the horizontal one.
        EXPECT_EQ(t.At(17, 1)[c], (51 * row(0, c) + 205 * row(1, c)) / 256);
        EXPECT_EQ(t.At(799, 5)[c], row(4, c));
        EXPECT_EQ(t.At(0, 599)[c], row(479, c));
    }
}

TEST(LinearEnlarge, OtherSizesAndRefusals)
{
    const auto across = Stripes(true, 5);
    auto col = [&](unsigned x, unsigned c) { return across[x * 3 + c]; };
    // The buffer has room for 1280x960; its guard check starts at 1024 * 768 * 3, so every byte
    // past the 1024x768 result must still be kFill.
    Picture t(1024, 1280 * 960 * 3);
    ASSERT_TRUE(LinearEnlarge(across.data(), 640, 480, t.bytes.data(), 1024, 768));
    EXPECT_TRUE(t.GuardIntact(1024 * 768 * 3));
    // Phase 3 of the 1024 table: source position 2 after advances at phases 0 and 1 only.
    EXPECT_EQ(t.At(3, 7)[1], (32 * col(1, 1) + 224 * col(2, 1)) / 256);
    EXPECT_EQ(t.At(1023, 7)[1], col(639, 1));
    Picture s(1280, 1280 * 960 * 3);
    ASSERT_TRUE(LinearEnlarge(across.data(), 640, 480, s.bytes.data(), 1280, 960));
    // 640 to 1280 alternates exact source pixels with even means: output 4 is column 2 and output
    // 3 is half of columns 1 and 2.
    EXPECT_EQ(s.At(3, 0)[2], (128 * col(1, 2) + 128 * col(2, 2)) >> 8);
    EXPECT_EQ(s.At(4, 0)[2], col(2, 2));

    // A hash of the whole buffer before the refused calls; equal afterwards shows that they wrote
    // nothing.
    const std::size_t before = std::hash<std::string>{}(std::string(t.bytes.begin(), t.bytes.end()));
    // Refused: an 800x601 output, a 320-wide source, and a 640x480 output that does not enlarge.
    EXPECT_FALSE(LinearEnlarge(across.data(), 640, 480, t.bytes.data(), 800, 601));
    EXPECT_FALSE(LinearEnlarge(across.data(), 320, 480, t.bytes.data(), 800, 600));
    EXPECT_FALSE(LinearEnlarge(across.data(), 640, 480, t.bytes.data(), 640, 480));
    EXPECT_EQ(std::hash<std::string>{}(std::string(t.bytes.begin(), t.bytes.end())), before);
}

}  // namespace
}  // namespace imagelib
