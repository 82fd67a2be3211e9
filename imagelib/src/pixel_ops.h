// Per-pixel arithmetic of the colour paths and white balance: the scalar reference, also used for
// the few pixels at the end of a row that a vector kernel leaves over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace imagelib::pixel {

inline constexpr double kPi = 3.1415926;

// Fixed-point coefficient from a double, rounded half away from zero.
inline short RoundHalfAway(double v)
{
    return static_cast<short>(v < 0 ? -static_cast<int>(-v + 0.5) : static_cast<int>(v + 0.5));
}

// High half of a 16 x 16-bit product (arithmetic shift, rounds toward minus infinity).
inline int MulHigh(int a, int b)
{
    return (a * b) >> 16;
}

inline std::uint8_t Clamp255(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Dead zone: values within +-zone become 0, the others move toward 0 by zone.
inline int Core(int v, int zone)
{
    return v > zone ? v - zone : v < -zone ? v + zone : 0;
}

struct ColourCoefficients {
    std::int16_t sc;
    std::int16_t ss;
};

// Hue rotation and saturation of the colour differences, then the three output bytes.
inline void Emit(int luma, int d1, int d2, ColourCoefficients k, std::uint8_t* bgr)
{
    const int d1r = MulHigh(4 * d1, k.sc) + MulHigh(4 * d2, k.ss);
    const int d2r = MulHigh(4 * d2, k.sc) - MulHigh(4 * d1, k.ss);
    const int g = luma - ((d1r + d2r) >> 2);
    bgr[0] = Clamp255(g + d2r);
    bgr[1] = Clamp255(g);
    bgr[2] = Clamp255(g + d1r);
}

// Rows of a kernel: index 0 is the row above, 1 the row itself, 2 the row below (5-row windows
// run from two above to two below). Pointers address image column 0; borders are readable.

// High-quality path, green at (x, y): gradient-directed at blue and red sites. The rows hold the
// green-curve samples complemented (255 - q), which suits the vector kernels (below); at a green
// site q is the sample's own value p.
inline std::uint8_t HqGreen(const std::uint8_t* const complementedQ[5], int x, bool green)
{
    auto q = [&](int row, int dx) { return 255 - complementedQ[row][x + dx]; };
    const int c = q(2, 0);
    if (green) return static_cast<std::uint8_t>(c);
    const int dv = (std::abs(c - q(0, 0)) + std::abs(c - q(4, 0))) >> 1;
    const int dh = (std::abs(c - q(2, -2)) + std::abs(c - q(2, 2))) >> 1;
    return static_cast<std::uint8_t>(dv > dh ? (q(2, -1) + q(2, 1)) >> 1 : (q(1, 0) + q(3, 0)) >> 1);
}

// High-quality path, missing colours. A missing colour is G plus the mean of the neighbouring
// differences p - G of that colour. At a green site p = G, so with d = p - G the sum
// fd(x) = d(x - 1) + 2 d(x) + d(x + 1) along a row holds exactly the differences of the non-green
// neighbours, doubled where there is only one: the same colour along the row is fd >> 1 of the
// row itself, across it (diagonals or up and down) (fd above + fd below) >> 2, at every site.
inline int HqDiffSum(const std::uint8_t* p, const std::int16_t* g, int x)
{
    return (p[x - 1] - g[x - 1]) + 2 * (p[x] - g[x]) + (p[x + 1] - g[x + 1]);
}

// High-quality path at (x, y) of a blue (y even) or red row, from the diff sums of rows y - 1,
// y, y + 1 and the green of row y: smoothed green, luma and the colour differences.
struct HqColourValues {
    int luma, d1, d2;
};
inline HqColourValues HqColour(const std::int16_t* const fd[3], const std::int16_t* g, int x, bool blueRow)
{
    const int gc = g[x];
    const int gs = (g[x - 1] + 2 * gc + g[x + 1]) >> 2;
    const int along = fd[1][x] >> 1, across = (fd[0][x] + fd[2][x]) >> 2;
    const int red = gc + (blueRow ? across : along), blue = gc + (blueRow ? along : across);
    return {(red + 2 * gs + blue) >> 2, red - gs, blue - gs};
}

// High-quality path, sharpening of luma row 1 at x (caller decides whether x is inside).
inline int HqEdge(const std::int16_t* const y[3], int x, int zone, int gain)
{
    const int sum =
        y[0][x - 1] + y[0][x] + y[0][x + 1] + y[1][x - 1] + y[1][x + 1] + y[2][x - 1] + y[2][x] + y[2][x + 1];
    const int e = MulHigh(2 * Core(8 * y[1][x] - sum, zone), gain);
    return e > 20 ? 20 : e < -20 ? -20 : e;
}

// Fast path, one output pixel from the tone-mapped mosaic.
inline void FastPixel(const std::uint8_t* const p[3], int x, bool blueRow, int threshold, int gain,
                      ColourCoefficients k, std::uint8_t* bgr)
{
    const int c = p[1][x];
    const int left = p[1][x - 1], right = p[1][x + 1], up = p[0][x], down = p[2][x];
    const int diag = p[0][x - 1] + p[0][x + 1] + p[2][x - 1] + p[2][x + 1];
    const int sides = (left + right + up + down) >> 2;
    const int green = (4 * c + diag) >> 3;
    const int h = (left + right) >> 1, v = (up + down) >> 1;
    const bool even = (x & 1) == 0;
    int r, g, b;
    if (blueRow) {
        g = even ? sides : green;
        b = even ? c : h;
        r = even ? diag >> 2 : v;
    } else {
        g = even ? green : sides;
        r = even ? h : c;
        b = even ? v : diag >> 2;
    }
    const int e = (-p[0][x - 2] - (p[0][x - 1] >> 1) - (p[0][x] >> 1) - p[0][x + 1] - p[1][x - 2] + left + c - right +
                   p[2][x - 1] + (p[2][x - 1] >> 1) + p[2][x] + (p[2][x] >> 1)) >>
                  1;
    const int edge = MulHigh(2 * Core(e, threshold), gain);
    Emit(((r + 2 * g + b) >> 2) + edge, r - g, b - g, k, bgr);
}

struct AwbCoefficients {
    std::int16_t m, n, o, p, s;
};

// White balance, one 2 x 2 cell: luma and the two chroma axes.
inline void AwbCell(int b, int g0, int g1, int r, AwbCoefficients k, std::int16_t* y, std::int16_t* i, std::int16_t* q)
{
    const int luma = (g0 + g1) >> 1;
    const int u = 4 * (r - luma), v = 4 * (b - luma);
    *y = static_cast<std::int16_t>(luma);
    *i = static_cast<std::int16_t>(MulHigh(4 * (MulHigh(u, k.m) + MulHigh(v, k.n)), k.s));
    *q = static_cast<std::int16_t>(MulHigh(4 * (MulHigh(v, k.p) + MulHigh(u, k.o)), k.s));
}

// White-balance acceptance window of a cell and the statistics of the accepted cells.
struct AwbWindow {
    std::int16_t yLow, yHigh, iMin, iMax, qMin, qMax;
    bool excludeSaturated;
};
struct AwbSums {
    std::uint32_t count, blue, green, red;
};

// One cell against the window: counted when inside it, summed unless a sample is saturated.
inline void AwbSelect(int y, int i, int q, int b, int g0, int g1, int r, const AwbWindow& w, AwbSums* sums)
{
    if (y < w.yLow || y > w.yHigh || q < w.qMin || q > w.qMax || i < w.iMin || i > w.iMax) return;
    ++sums->count;
    if (w.excludeSaturated && (b == 255 || g0 == 255 || g1 == 255 || r == 255)) return;
    sums->blue += static_cast<std::uint32_t>(b);
    sums->green += static_cast<std::uint32_t>(g0 + g1);
    sums->red += static_cast<std::uint32_t>(r);
}

// Defect test of sample *s: all eight same-colour samples at distance two differ by at least
// ringThreshold, and s exceeds every side (and at a green site every diagonal) neighbour by at
// least neighbourThreshold.
inline bool IsDefect(const std::uint8_t* s, std::ptrdiff_t stride, bool greenSite, int ringThreshold,
                     int neighbourThreshold)
{
    const int v = *s;
    const std::ptrdiff_t st2 = 2 * stride;
    for (const std::ptrdiff_t offset :
         {-st2 - 2, -st2, -st2 + 2, std::ptrdiff_t{-2}, std::ptrdiff_t{2}, st2 - 2, st2, st2 + 2})
        if (std::abs(s[offset] - v) < ringThreshold) return false;
    for (const std::ptrdiff_t offset : {-stride, std::ptrdiff_t{-1}, std::ptrdiff_t{1}, stride})
        if (v - s[offset] < neighbourThreshold) return false;
    if (greenSite)
        for (const std::ptrdiff_t offset : {-stride - 1, -stride + 1, stride - 1, stride + 1})
            if (v - s[offset] < neighbourThreshold) return false;
    return true;
}

}  // namespace imagelib::pixel
