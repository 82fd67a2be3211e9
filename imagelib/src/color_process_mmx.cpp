// Colour object: parameters, tone curves, border fill and the two colour paths.
#include "imagelib/color_process_mmx.h"

#include <cmath>
#include <cstring>

#include "pixel_kernels.h"

namespace imagelib {
namespace {

constexpr double kMaxSatu = 1.9999;

// Row `row` (never below -kRawBorder) of one of the rolling row buffers of the high-quality path.
template <int kSlots, typename T>
T* RingRow(T* base, std::size_t stride, int row)
{
    const auto slot = static_cast<unsigned>(row + kSlots * 2) % kSlots;
    return base + slot * stride;
}

}  // namespace

CColorProcess_MMX::CColorProcess_MMX() : kernels_(&DefaultKernels())
{
    CreateR_GammaTable();
    CreateG_GammaTable();
    CreateB_GammaTable();
    UpdateColourCoefficients();
    SetEdgeScale(edgeScale_);
    SetColorKiller_YH_YCut(killerYH_, killerYCut_);
    SetAWB_QIangle_QIgain(awbAngle_, awbGain_);
    SetRes(width_, height_);
}

void CColorProcess_MMX::BuildCurve(unsigned char* curve, double gain) const
{
    for (int v = 0; v < 256; ++v) {
        const double t = v * gain * contrast_ * (1.0 / 255);
        double u = t > 0 ? std::pow(t, gamma_) * 255 : 0.0;
        if (u > 255) u = 255;
        double z = brightness_ + u;
        z = z > 255 ? 255 : z < 0 ? 0 : z;
        curve[v] = static_cast<unsigned char>(z + 0.5);
    }
}

void CColorProcess_MMX::CreateR_GammaTable()
{
    BuildCurve(rCurve_, rGain_);
}

void CColorProcess_MMX::CreateG_GammaTable()
{
    BuildCurve(gCurve_, 1.0);
}

void CColorProcess_MMX::CreateB_GammaTable()
{
    BuildCurve(bCurve_, bGain_);
}

void CColorProcess_MMX::SetGammaValue(double gamma)
{
    gamma_ = gamma;
    CreateR_GammaTable();
    CreateG_GammaTable();
    CreateB_GammaTable();
}

void CColorProcess_MMX::SetRBGain(double r, double b)
{
    rGain_ = r;
    bGain_ = b;
    CreateR_GammaTable();
    CreateB_GammaTable();
}

void CColorProcess_MMX::SetContrastScale(double contrast)
{
    contrast_ = contrast;
    SetGammaValue(gamma_);
}

void CColorProcess_MMX::SetBrightness(short brightness)
{
    brightness_ = brightness;
    SetGammaValue(gamma_);
}

void CColorProcess_MMX::UpdateColourCoefficients()
{
    const double angle = hue_ * pixel::kPi / 180;
    sc_ = pixel::RoundHalfAway(16384 * satu_ * std::cos(angle));
    ss_ = pixel::RoundHalfAway(16384 * satu_ * std::sin(angle));
}

void CColorProcess_MMX::SetHue(double degrees)
{
    hue_ = degrees;
    SetSatu(satu_);
}

void CColorProcess_MMX::SetSatu(double saturation)
{
    satu_ = saturation > kMaxSatu ? kMaxSatu : saturation < 0 ? 0 : saturation;
    UpdateColourCoefficients();
}

void CColorProcess_MMX::SetEdgeThreshold(unsigned short threshold)
{
    // Kept within 16 bits signed so that -T (and 3T below) stay representable.
    edgeThreshold_ = static_cast<short>(threshold > 10000 ? 10000 : threshold);
    edgeThresholdNeg_ = static_cast<short>(-edgeThreshold_);
}

void CColorProcess_MMX::SetEdgeScale(double scale)
{
    // The gain multiplies signed 16-bit values as a signed 16-bit factor: scales of 1.0 and above
    // would wrap, so they are held just below 1.0.
    edgeScale_ = scale;
    const double gain = std::trunc(scale * 32768 + 0.5);
    edgeGain_ = static_cast<unsigned short>(gain < 0 ? 0 : gain > 32767 ? 32767 : gain);
}

long CColorProcess_MMX::exp_2(long value)
{
    long halvings = 0;
    while (value > 1) {
        value >>= 1;
        ++halvings;
    }
    return halvings;
}

void CColorProcess_MMX::SetColorKiller_YH_YCut(unsigned short yh, unsigned short ycut)
{
    killerYH_ = yh;
    killerYCut_ = ycut;
    killerShift_ = exp_2(static_cast<long>(ycut) - static_cast<long>(yh));
}

bool CColorProcess_MMX::SetRes(unsigned long w, unsigned long h)
{
    if (w < 16 || w % 8 != 0 || h < 4 || h % 2 != 0 || w > 4096 || h > 4096) return false;
    width_ = w;
    height_ = h;
    stride_ = w + 2 * kRawBorder;
    SetAWBRate(static_cast<unsigned short>(2 * awbRate_));
    if (awbLinePos_ > h / 2) awbLinePos_ = 0;
    return true;
}

void CColorProcess_MMX::SetIsDual_DSC_ModeActive(bool active)
{
    still_ = active;
}

void CColorProcess_MMX::SetSubSampleImageFormatAndActive(short format, bool active)
{
    subSampleFormat_ = format;
    subSampleActive_ = active;
}

bool CColorProcess_MMX::SelectKernelSet(const char* name)
{
    const PixelKernelSet* set = FindKernels(name);
    if (set == nullptr) return false;
    kernels_ = set;
    return true;
}

const char* CColorProcess_MMX::KernelSetName() const
{
    return kernels_->name;
}

void CColorProcess_MMX::FillBorder(unsigned char* raw) const
{
    const std::size_t s = stride_;
    const std::size_t w = width_, h = height_;
    for (std::size_t row = kRawBorder; row < h + kRawBorder; ++row) {
        unsigned char* r = raw + row * s;
        r[0] = r[4];
        r[1] = r[3];
        r[2] = r[4];
        r[w + 3] = r[w + 1];
        r[w + 4] = r[w + 2];
        r[w + 5] = r[w + 1];
    }
    std::memcpy(raw + 0 * s, raw + 4 * s, s);
    std::memcpy(raw + 1 * s, raw + 3 * s, s);
    std::memcpy(raw + 2 * s, raw + 4 * s, s);
    std::memcpy(raw + (h + 3) * s, raw + (h + 1) * s, s);
    std::memcpy(raw + (h + 4) * s, raw + (h + 2) * s, s);
    std::memcpy(raw + (h + 5) * s, raw + (h + 1) * s, s);
}

void CColorProcess_MMX::MapRowOwnAndGreen(const std::uint8_t* src, std::uint8_t* own, std::uint8_t* green,
                                          bool blueRow) const
{
    const int w = static_cast<int>(width_);
    for (const int x : {-3, -2, w + 1, w + 2}) green[x] = static_cast<std::uint8_t>(255 - gCurve_[src[x]]);
    // From column -1 (odd): blue sits at odd offsets in a blue row, red at even ones in a red row.
    kernels_->toneMapRow(src - 1, own - 1, green - 1, w + 2, gCurve_, blueRow ? bCurve_ : rCurve_, !blueRow);
}

// The high-quality path runs as a row pipeline over small rolling buffers in the work area, so
// every intermediate row stays in the first-level cache. At step s (image row s, the border rows
// included): tone-map row s through its own curves (P, columns -1 .. W, 3 rows kept) and through
// the green curve (Q, all columns, 5 rows), reconstruct green (16 bits) and the diff sums of row
// s - 2 (G, columns -1 .. W, 3 rows; FD, 4 rows), the luma of row s - 3 (Y, columns -1 .. W,
// 3 rows) and write output row s - 4, whose colour differences come from FD and G again.
// That is 28 W + 60 bytes, within the 8 W H bytes of the work buffer for every valid size.
void CColorProcess_MMX::ColorProcess_MMX(unsigned char* raw, unsigned char* out, short* work)
{
    FillBorder(raw);
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const std::size_t s = stride_;
    const std::size_t inner = static_cast<std::size_t>(w) + 2;  // columns -1 .. W
    const int b = static_cast<int>(kRawBorder);

    auto* bytes = reinterpret_cast<std::uint8_t*>(work);
    std::uint8_t* qRing = bytes;
    std::uint8_t* pRing = qRing + 5 * s;
    auto* gRing = reinterpret_cast<std::int16_t*>(pRing + 3 * inner);  // 5 s + 3 inner is even
    std::int16_t* yRing = gRing + 3 * inner;
    std::int16_t* fdRing = yRing + 3 * inner;
    for (int slot = 0; slot < 3; ++slot) {  // the sharpening reads one column beyond each end
        yRing[slot * inner] = 0;
        yRing[slot * inner + w + 1] = 0;
    }

    const pixel::ColourCoefficients k{sc_, ss_};
    const int zone = still_ ? edgeThreshold_ : 3 * edgeThreshold_;
    const int gain = still_ ? edgeGain_ : edgeGain_ - (edgeGain_ >> 1);
    const PixelKernelSet& kern = *kernels_;

    auto q = [&](int y) { return RingRow<5>(qRing, s, y) + b; };
    auto p = [&](int y) { return RingRow<3>(pRing, inner, y) + 1; };
    auto g = [&](int y) { return RingRow<3>(gRing, inner, y) + 1; };
    auto yRow = [&](int y) { return RingRow<3>(yRing, inner, y) + 1; };
    auto fd = [&](int y) { return RingRow<4>(fdRing, static_cast<std::size_t>(w), y); };

    for (int step = -b; step <= h + b; ++step) {
        if (step < h + b)
            MapRowOwnAndGreen(raw + static_cast<std::size_t>(step + b) * s + b, p(step), q(step), (step & 1) == 0);
        const int gy = step - 2;
        if (gy >= -1 && gy <= h) {
            const std::uint8_t* qs[5] = {q(gy - 2), q(gy - 1), q(gy), q(gy + 1), q(gy + 2)};
            kern.hqGreenRow(qs, g(gy), -1, w + 1, (gy & 1) != 0);
            kern.hqDiffRow(p(gy), g(gy), fd(gy), w);
        }
        const int ly = step - 3;
        if (ly >= 0 && ly < h) {
            const std::int16_t* fds[3] = {fd(ly - 1), fd(ly), fd(ly + 1)};
            kern.hqLumaRow(fds, g(ly), yRow(ly), w, (ly & 1) == 0);
        }
        const int oy = step - 4;
        if (oy >= 0) {
            const std::int16_t* ys[3] = {yRow(oy - 1), yRow(oy), yRow(oy + 1)};
            const std::int16_t* fds[3] = {fd(oy - 1), fd(oy), fd(oy + 1)};
            const bool sharpen = oy > 0 && oy < h - 1;
            kern.hqOutputRow(ys, fds, g(oy), out + static_cast<std::size_t>(h - 1 - oy) * w * 3, w, (oy & 1) == 0,
                             sharpen, zone, gain, k);
        }
    }
}

void CColorProcess_MMX::ColorProcess_MMX_MoreFaster(unsigned char* raw, unsigned char* out, short* /*work*/)
{
    FillBorder(raw);
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const std::size_t s = stride_;
    const int b = static_cast<int>(kRawBorder);
    for (int y = -b; y < h + b; ++y) {
        const bool blueRow = (y & 1) == 0;
        // The row starts at column -3 (odd): blue at odd offsets in a blue row, red at even ones.
        std::uint8_t* row = raw + static_cast<std::size_t>(y + b) * s;
        kernels_->toneMapRow(row, row, nullptr, static_cast<int>(s), gCurve_, blueRow ? bCurve_ : rCurve_, !blueRow);
    }
    const pixel::ColourCoefficients k{sc_, ss_};
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* center = raw + static_cast<std::size_t>(y + b) * s + b;
        const std::uint8_t* rows[3] = {center - s, center, center + s};
        kernels_->fastRow(rows, out + static_cast<std::size_t>(h - 1 - y) * w * 3, w, (y & 1) == 0, edgeThreshold_,
                          edgeGain_, k);
    }
}

}  // namespace imagelib
