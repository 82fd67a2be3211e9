// Still colour object: table pass, green pass, colour pass and border repair.
#include <cstring>

#include "imagelib/still_color_process.h"
#include "pixel_kernels.h"

namespace imagelib {
namespace {

// Image coordinate v reflected into 0 .. n - 1 about the first and last sample: the border the
// decoder leaves unwritten takes the picture's own samples, with the colour filter's phase kept.
int Mirror(int v, int n)
{
    return v < 0 ? -v : v >= n ? 2 * (n - 1) - v : v;
}

}  // namespace

void CStillColorProcess::ColorProcess(const unsigned char* raw, unsigned char* out)
{
    TablePass(raw);
    GreenPass();
    ColourPass(out);
    RepairBorder(out);
}

// Every position of the bordered plane through the table of its colour-filter site: blue at
// (even, even), red at (odd, odd), green elsewhere (image coordinates), indexed by 4 x sample.
void CStillColorProcess::TablePass(const unsigned char* raw)
{
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const int b = static_cast<int>(kRawBorder);
    const std::size_t stride = RawStride(width_);
    for (int y = -b; y < h + b; ++y) {
        const unsigned char* src = raw + (Mirror(y, h) + kRawBorder) * stride + kRawBorder;
        std::int16_t* dst = tablePlane_.data() + (y + b) * stride + kRawBorder;
        const std::int16_t* even = (y & 1) == 0 ? blueTable_ : greenTable_;
        const std::int16_t* odd = (y & 1) == 0 ? greenTable_ : redTable_;
        for (int x = 0; x < w; x += 2) {
            dst[x] = even[4 * src[x]];
            dst[x + 1] = odd[4 * src[x + 1]];
        }
        // Columns -k and W - 1 + k mirror columns k and W - 1 - k, of the same colour.
        for (int k = 1; k <= b; ++k) {
            dst[-k] = ((k & 1) == 0 ? even : odd)[4 * src[k]];
            dst[w - 1 + k] = (((w - 1 - k) & 1) == 0 ? even : odd)[4 * src[w - 1 - k]];
        }
    }
}

// Green at every position of the picture and of a one-pixel ring around it: a green site keeps its
// value; blue and red sites interpolate along the direction of the smaller gradient.
void CStillColorProcess::GreenPass()
{
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(RawStride(width_));
    const std::size_t gs = width_ + 2;
    const auto row = NarrowTables() ? kernels_->stillGreenRow : ScalarKernels().stillGreenRow;
    // Sites of even x are blue in even rows, green in odd rows.
    for (int y = -1; y <= h; ++y)
        row(tablePlane_.data() + (y + kRawBorder) * s + kRawBorder, s, greenPlane_.data() + (y + 1) * gs + 1, -1, w + 1,
            (y & 1) != 0, 4 * thresholdK_, 4 * thresholdL_);
}

// The two missing colours of each pixel from the colour differences to green of its neighbours;
// image row y goes to buffer row H - 1 - y.
void CStillColorProcess::ColourPass(unsigned char* out) const
{
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(RawStride(width_));
    const std::ptrdiff_t gs = static_cast<std::ptrdiff_t>(width_ + 2);
    const auto row = NarrowTables() ? kernels_->stillColourRow : ScalarKernels().stillColourRow;
    for (int y = 0; y < h; ++y)
        row(tablePlane_.data() + (y + kRawBorder) * s + kRawBorder, greenPlane_.data() + (y + 1) * gs + 1, s, gs, w,
            (y & 1) == 0, out + static_cast<std::size_t>(h - 1 - y) * 3 * width_);
}

// The vector kernels of the green and colour passes work in 16 bits, which the usual tables keep to;
// wider ones (extreme gains, contrast or brightness) take the scalar reference.
bool CStillColorProcess::NarrowTables() const
{
    for (const std::int16_t* table : {redTable_, greenTable_, blueTable_})
        for (int i = 0; i < kTableSize; ++i)
            if (table[i] < still::kNarrowTableMin || table[i] > still::kNarrowTableMax) return false;
    return true;
}

// Buffer rows 0 and 1 repeat row 2 and the last row the one before it; in every row column 0
// repeats column 1 and the last two columns repeat column W - 3.
void CStillColorProcess::RepairBorder(unsigned char* out) const
{
    const std::size_t row = 3 * width_;
    for (unsigned long y = 0; y < height_; ++y) {
        unsigned char* p = out + y * row;
        std::memcpy(p, p + 3, 3);
        std::memcpy(p + row - 6, p + row - 9, 3);
        std::memcpy(p + row - 3, p + row - 9, 3);
    }
    std::memcpy(out, out + 2 * row, row);
    std::memcpy(out + row, out + 2 * row, row);
    std::memcpy(out + (height_ - 1) * row, out + (height_ - 2) * row, row);
}

}  // namespace imagelib
