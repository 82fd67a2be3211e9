// Per-pixel arithmetic of the still enhancement's colour conversions: the scalar reference, also
// used for the pixels a vector kernel leaves over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace imagelib::still {

inline constexpr int kMinChroma = -511;
inline constexpr int kRotationDivisor = 16384;
// Luminances below this go through the caller's luma table and get the hue rotation.
inline constexpr int kLumaTableSize = 1024;

// A 10-bit component as an output byte.
inline std::uint8_t ToByte(int v)
{
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 1023 ? 255 : v >> 2);
}

// Luminance and colour differences (10-bit scale) of one blue, green, red pixel.
inline void Yuv(int b, int g, int r, std::int16_t* y, std::int16_t* u, std::int16_t* v)
{
    const int uu = (512 * b - 339 * g - 173 * r) >> 8;
    const int vv = (512 * r - 429 * g - 83 * b) >> 8;
    *y = static_cast<std::int16_t>((601 * g + 306 * r + 117 * b) >> 8);
    *u = static_cast<std::int16_t>(uu < kMinChroma ? kMinChroma : uu);
    *v = static_cast<std::int16_t>(vv < kMinChroma ? kMinChroma : vv);
}

// Levels and brightness of one luminance, scaled by 1024.
struct LumaScale {
    int offset;
    double gain;
    int operator()(int y) const { return static_cast<int>((4 * offset + gain * y) * 1024); }
};

// One pixel back to blue, green, red: a luminance below the table's end takes the table's value and
// its colour differences are turned by the hue (cs, sn in 1/16384); one above it is scaled directly.
inline void Bgr(int y, int u, int v, const int* lumaTable, LumaScale scale, int cs, int sn, std::uint8_t* p)
{
    int luma;
    if (y < kLumaTableSize) {
        luma = lumaTable[y];
        const int ur = (u * cs - v * sn) / kRotationDivisor;
        const int vr = (v * cs + u * sn) / kRotationDivisor;
        u = ur;
        v = vr;
    } else {
        luma = scale(y);
    }
    p[0] = ToByte((luma + 1815 * u) / 1024);
    p[1] = ToByte((luma - 352 * u - 731 * v) / 1024);
    p[2] = ToByte((luma + 1436 * v) / 1024);
}

// Sharpening: the step table covers every t = (8 c - sum of the 8 neighbours) / 8 that unsharpened
// luminances (0 .. kMaxSharpenT) give; entry t is at index t + kMaxSharpenT.
inline constexpr int kMaxSharpenT = 1020;
inline std::int16_t Sharpen(const std::int16_t* above, const std::int16_t* current, const std::int16_t* below, int x,
                            const int* step)
{
    const int sum = above[x - 1] + above[x] + above[x + 1] + current[x - 1] + current[x + 1] + below[x - 1] + below[x] +
                    below[x + 1];
    const int v = current[x] + step[(8 * current[x] - sum) / 8 + kMaxSharpenT];
    return static_cast<std::int16_t>(v < 0 ? 0 : v > 32767 ? 32767 : v);
}

// Impulse cleaning: a pixel more than kImpulseDepth below all eight neighbours (rows `stride`
// apart) takes their mean. Pixels are cleaned in raster order, each seeing the ones before it cleaned.
inline constexpr int kImpulseDepth = 120;
inline void CleanImpulse(std::int16_t* p, std::ptrdiff_t stride)
{
    const int limit = *p + kImpulseDepth;
    if (p[-stride - 1] > limit && p[-stride] > limit && p[-stride + 1] > limit && p[-1] > limit && p[1] > limit &&
        p[stride - 1] > limit && p[stride] > limit && p[stride + 1] > limit)
        *p = static_cast<std::int16_t>(
            (p[-stride - 1] + p[-stride] + p[-stride + 1] + p[-1] + p[1] + p[stride - 1] + p[stride] + p[stride + 1]) /
            8);
}

// Colour-pass table values within this range keep every sum of the pass inside 16 bits.
inline constexpr int kNarrowTableMin = -8192;
inline constexpr int kNarrowTableMax = 8191;

// Green at a blue or red site x of a row of table values (rows s apart): along the direction of the
// smaller gradient, or of both when they differ by less than k4; the vertical one needs to be
// larger by l4 to choose the horizontal direction.
inline std::int16_t Green(const std::int16_t* t, std::ptrdiff_t s, int x, int k4, int l4)
{
    const int c = t[x];
    const int left = t[x - 1], right = t[x + 1], up = t[x - s], down = t[x + s];
    const int hGrad = (std::abs(c - t[x - 2]) + std::abs(c - t[x + 2])) / 2;
    const int vGrad = (std::abs(c - t[x - 2 * s]) + std::abs(c - t[x + 2 * s])) / 2;
    int green;
    if (std::abs(hGrad - vGrad) < k4)
        green = (up + down + left + right) / 4;
    else if (vGrad >= hGrad + l4)
        green = (left + right) / 2;
    else
        green = (up + down) / 2;
    return static_cast<std::int16_t>(green);
}

// Output pixel x of an image row from the table values t and the greens g (rows s and gs apart):
// the two missing colours from the colour differences to green of the neighbours.
inline void Colour(const std::int16_t* t, const std::int16_t* g, std::ptrdiff_t s, std::ptrdiff_t gs, int x,
                   bool blueRow, std::uint8_t* o)
{
    const int c = t[x];
    const bool greenSite = ((x & 1) == 0) != blueRow;
    int blue, green, red;
    if (greenSite) {
        const int along = (t[x - 1] + t[x + 1]) / 2 - (g[x - 1] + g[x + 1]) / 2 + c;
        const int across = (t[x - s] + t[x + s]) / 2 - (g[x - gs] + g[x + gs]) / 2 + c;
        green = c;
        blue = blueRow ? along : across;
        red = blueRow ? across : along;
    } else {
        const int diag = (t[x - s - 1] + t[x - s + 1] + t[x + s - 1] + t[x + s + 1]) / 4 -
                         (g[x - gs - 1] + g[x - gs + 1] + g[x + gs - 1] + g[x + gs + 1]) / 4 + g[x];
        green = g[x];
        blue = blueRow ? c : diag;
        red = blueRow ? diag : c;
    }
    o[0] = ToByte(blue);
    o[1] = ToByte(green);
    o[2] = ToByte(red);
}

}  // namespace imagelib::still
