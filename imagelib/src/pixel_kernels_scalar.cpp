// Scalar reference of the row kernels.
#include "pixel_kernels.h"

namespace imagelib {
namespace {

void ToneMapRow(const std::uint8_t* src, std::uint8_t* own, std::uint8_t* green, int n, const std::uint8_t* greenCurve,
                const std::uint8_t* otherCurve, bool otherAtEven)
{
    for (int i = 0; i < n; ++i) {
        const std::uint8_t v = src[i];
        // The green output is optional. When it is given, it holds 255 minus the green-curve value
        // for every pixel, whatever that pixel's parity.
        if (green != nullptr) green[i] = static_cast<std::uint8_t>(255 - greenCurve[v]);
        // Parity picks the curve: with otherAtEven true, i=0 gives (true == true) and uses
        // otherCurve, while i=1 gives (false == true) and uses greenCurve. The pattern restarts at
        // 0 on every call, so callers must pass rows that start on the intended column parity.
        own[i] = (((i & 1) == 0) == otherAtEven ? otherCurve : greenCurve)[v];
    }
}

void HqGreenRow(const std::uint8_t* const complementedQ[5], std::int16_t* g, int x0, int x1, bool greenAtEven)
{
    // Only the half-open range [x0, x1) is written, and g is indexed by absolute x. The bool
    // passed on says whether x matches the parity chosen by greenAtEven.
    for (int x = x0; x < x1; ++x) g[x] = pixel::HqGreen(complementedQ, x, ((x & 1) == 0) == greenAtEven);
}

void HqDiffRow(const std::uint8_t* p, const std::int16_t* g, std::int16_t* fd, int width)
{
    // Every column from 0 to width-1 is filled. The int result of HqDiffSum is narrowed to int16,
    // so values outside that range wrap.
    for (int x = 0; x < width; ++x) fd[x] = static_cast<std::int16_t>(pixel::HqDiffSum(p, g, x));
}

void HqLumaRow(const std::int16_t* const fd[3], const std::int16_t* g, std::int16_t* luma, int width, bool blueRow)
{
    // This recomputes the full HqColour result but keeps only its luma, narrowed to int16.
    for (int x = 0; x < width; ++x) luma[x] = static_cast<std::int16_t>(pixel::HqColour(fd, g, x, blueRow).luma);
}

void HqOutputRow(const std::int16_t* const luma[3], const std::int16_t* const fd[3], const std::int16_t* g,
                 std::uint8_t* bgr, int width, bool blueRow, bool sharpen, int zone, int gain,
                 pixel::ColourCoefficients k)
{
    for (int x = 0; x < width; ++x) {
        // The first and last columns always get edge 0, as does every column when sharpen is
        // false. With width 2, no column is sharpened at all.
        const bool inside = sharpen && x > 0 && x < width - 1;
        const int edge = inside ? pixel::HqEdge(luma, x, zone, gain) : 0;
        const pixel::HqColourValues c = pixel::HqColour(fd, g, x, blueRow);
        // The middle luma row, plus any edge term, is emitted together with the two colour
        // differences. Each pixel takes three bytes in bgr.
        pixel::Emit(luma[1][x] + edge, c.d1, c.d2, k, bgr + 3 * x);
    }
}

void FastRow(const std::uint8_t* const p[3], std::uint8_t* bgr, int width, bool blueRow, int threshold, int gain,
             pixel::ColourCoefficients k)
{
    for (int x = 0; x < width; ++x) pixel::FastPixel(p, x, blueRow, threshold, gain, k, bgr + 3 * x);
}

void AwbCellRow(const std::uint8_t* blueRow, const std::uint8_t* redRow, int cells, pixel::AwbCoefficients k,
                std::int16_t* y, std::int16_t* i, std::int16_t* q)
{
    // Cell c reads columns 2c and 2c+1 of both rows, so each row must hold at least 2 * cells
    // samples. Cell c's results go into element c of y, i and q.
    for (int c = 0; c < cells; ++c)
        pixel::AwbCell(blueRow[2 * c], blueRow[2 * c + 1], redRow[2 * c], redRow[2 * c + 1], k, y + c, i + c, q + c);
}

void AwbSelectRow(const std::int16_t* y, const std::int16_t* i, const std::int16_t* q, const std::uint8_t* blueRow,
                  const std::uint8_t* redRow, int cells, const pixel::AwbWindow& window, pixel::AwbSums* sums)
{
    // Sums is not reset here, so AwbSelect adds to whatever totals the caller already holds across
    // rows.
    for (int c = 0; c < cells; ++c)
        pixel::AwbSelect(y[c], i[c], q[c], blueRow[2 * c], blueRow[2 * c + 1], redRow[2 * c], redRow[2 * c + 1], window,
                         sums);
}

// The return value is the count of positions written to xs. xs needs room for up to x1 - x0
// entries, and any x above 65535 wraps when it is stored as uint16.
int DefectRow(const std::uint8_t* row, std::ptrdiff_t stride, int x0, int x1, bool greenAtEven, int ringThreshold,
              int neighbourThreshold, std::uint16_t* xs)
{
    int found = 0;
    for (int x = x0; x < x1; ++x)
        if (pixel::IsDefect(row + x, stride, ((x & 1) == 0) == greenAtEven, ringThreshold, neighbourThreshold))
            xs[found++] = static_cast<std::uint16_t>(x);
    return found;
}

std::uint64_t StillYuvRow(const std::uint8_t* bgr, std::int16_t* y, std::int16_t* u, std::int16_t* v, int n)
{
    // Y values are summed as uint64. A negative y[i] becomes a huge unsigned value when it is
    // added.
    std::uint64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        still::Yuv(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2], y + i, u + i, v + i);
        sum += static_cast<std::uint64_t>(y[i]);
    }
    return sum;
}

void StillBgrRow(const std::int16_t* y, const std::int16_t* u, const std::int16_t* v, int n, const int* lumaTable,
                 still::LumaScale scale, int cs, int sn, std::uint8_t* bgr)
{
    for (int i = 0; i < n; ++i) still::Bgr(y[i], u[i], v[i], lumaTable, scale, cs, sn, bgr + 3 * i);
}

void StillGreenRow(const std::int16_t* t, std::ptrdiff_t s, std::int16_t* g, int x0, int x1, bool greenAtEven, int k4,
                   int l4)
{
    // Sites matching greenAtEven copy t[x] unchanged. The other sites are computed by still::Green
    // from t and stride s.
    for (int x = x0; x < x1; ++x) g[x] = ((x & 1) == 0) == greenAtEven ? t[x] : still::Green(t, s, x, k4, l4);
}

void StillColourRow(const std::int16_t* t, const std::int16_t* g, std::ptrdiff_t s, std::ptrdiff_t gs, int width,
                    bool blueRow, std::uint8_t* bgr)
{
    for (int x = 0; x < width; ++x) still::Colour(t, g, s, gs, x, blueRow, bgr + 3 * x);
}

void StillSharpenRow(const std::int16_t* above, const std::int16_t* current, const std::int16_t* below,
                     std::int16_t* out, int x0, int x1, const int* step)
{
    for (int x = x0; x < x1; ++x) out[x] = still::Sharpen(above, current, below, x, step);
}

void StillImpulseRow(std::int16_t* row, std::ptrdiff_t stride, int x0, int x1)
{
    // Each call gets a pointer to column x and may change the row buffer in place.
    for (int x = x0; x < x1; ++x) still::CleanImpulse(row + x, stride);
}

}  // namespace

const PixelKernelSet& ScalarKernels()
{
    // The set is a function-local static, built once on the first call and shared afterwards. Its
    // positional initialisers must follow the member order of PixelKernelSet.
    static const PixelKernelSet set{"scalar",
                                    ToneMapRow,
                                    HqGreenRow,
                                    HqDiffRow,
                                    HqLumaRow,
                                    HqOutputRow,
                                    FastRow,
                                    AwbCellRow,
                                    AwbSelectRow,
                                    DefectRow,
                                    StillYuvRow,
                                    StillBgrRow,
                                    StillGreenRow,
                                    StillColourRow,
                                    StillSharpenRow,
                                    StillImpulseRow,
                                    DecoderPixels::kScalar};
    return set;
}

}  // namespace imagelib
