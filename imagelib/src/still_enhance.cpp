// Still colour object: enhancement of a reconstructed picture (luminance and colour differences in
// a 10-bit scale).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imagelib/still_color_process.h"
#include "pixel_kernels.h"

namespace imagelib {
namespace {

// Enhancement presets of colour type 3.
constexpr double kLevelsGainMax = 1.2;
constexpr int kLevelsOffsetFloor = -20;
constexpr std::uint32_t kBlackPointCount = 1200;
constexpr std::uint32_t kWhitePointCount = 200;

std::int16_t Saturate16(long v)
{
    return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

int HistogramBin(int y)
{
    return y < 0 ? 0 : y > 1023 ? 1023 : y;
}

struct HighlightRule {
    int knee;
    double slope;
    double factor;
};

}  // namespace

void CStillColorProcess::Enhance(unsigned char* picture)
{
    const int w = static_cast<int>(width_), h = static_cast<int>(height_);
    const std::size_t n = width_ * height_;
    std::int16_t* ys = yPlane_.data();
    std::int16_t* us = uPlane_.data();
    std::int16_t* vs = vPlane_.data();

    // 1. Luminance and colour differences.
    std::uint64_t sumY = 0;
    for (std::size_t row = 0; row < height_; ++row) {
        const std::size_t at = row * width_;
        sumY += kernels_->stillYuvRow(picture + 3 * at, ys + at, us + at, vs + at, w);
    }
    const int mean = static_cast<int>(sumY / n / 4);

    // 2. Sharpening of the interior from the unsharpened neighbours (two saved rows), and
    // 3. the histogram of the sharpened luminance.
    std::uint32_t histogram[kTableSize]{};
    {
        std::int16_t* saved = tablePlane_.data();  // free until the next picture's table pass
        std::int16_t* above = saved;
        std::int16_t* current = saved + w;
        std::memcpy(above, ys, static_cast<std::size_t>(w) * sizeof *ys);
        // The sharpening step of every t the unsharpened luminance can give.
        int step[2 * still::kMaxSharpenT + 1];
        const int threshold = edgeThreshold_;
        const double scale2 = 2 * edgeScale_;
        for (int t = -still::kMaxSharpenT; t <= still::kMaxSharpenT; ++t) {
            const double e = std::abs(t) < threshold ? 0.0 : scale2 * (t - (t < 0 ? -threshold : threshold));
            step[t + still::kMaxSharpenT] = static_cast<int>(e > 65535 ? 65535 : e < -65535 ? -65535 : e);
        }
        for (int y = 1; y < h - 1; ++y) {
            std::int16_t* row = ys + static_cast<std::size_t>(y) * w;
            std::memcpy(current, row, static_cast<std::size_t>(w) * sizeof *ys);
            kernels_->stillSharpenRow(above, current, row + w, row, 1, w - 1, step);
            std::swap(above, current);
        }
        for (std::size_t i = 0; i < n; ++i) ++histogram[HistogramBin(ys[i])];
    }

    // 4. Highlight desaturation after a strong white-balance correction.
    const bool redLow = rGain_ < 0.95, blueLow = bGain_ < 0.95;
    if (redLow || blueLow) {
        const HighlightRule rule = redLow && blueLow ? HighlightRule{720, 1.0 / 260, (rGain_ + 0.05) * (bGain_ + 0.05)}
                                   : blueLow         ? HighlightRule{880, 0.01, 1.0}
                                                     : HighlightRule{800, 1.0 / 180, rGain_ + 0.05};
        // The factor of every luminance up to 980 (the knee is below it), above it 0.
        constexpr int kFadeEnd = 980;
        double fade[kFadeEnd + 1];
        for (int y = rule.knee + 1; y <= kFadeEnd; ++y) fade[y] = (1 - (y - rule.knee) * rule.slope) * rule.factor;
        for (std::size_t i = 0; i < n; ++i) {
            const int y = ys[i];
            if (y <= rule.knee || (us[i] < -239 && std::abs(vs[i]) <= 80)) continue;
            const double e = y > kFadeEnd ? 0.0 : fade[y];
            us[i] = static_cast<std::int16_t>(us[i] * e);
            vs[i] = static_cast<std::int16_t>(vs[i] * e);
        }
    }

    // 5. Dark-picture tone and 6. the mean-dependent curve, as one table over 0 .. 1023 and the
    // formula above it.
    const std::uint64_t dark20 = [&] {
        std::uint64_t c = 0;
        for (int l = 0; l <= 20; ++l) c += histogram[l];
        return c;
    }();
    const std::uint64_t dark8 = [&] {
        std::uint64_t c = 0;
        for (int l = 0; l <= 8; ++l) c += histogram[l];
        return c;
    }();
    const std::uint16_t* darkTone = nullptr;
    if (3 * n < 10 * dark20)
        darkTone = n >= 10 * dark8 ? gamma09_ : gamma08_;
    else if (n < 10 * dark8)
        darkTone = gamma09_;
    auto meanCurve = [mean](long y) -> long {
        if (mean >= 96 || y <= 160) return y;
        if (mean >= 86) return ((11409 - y) * y - 54230) / 10000;
        return ((4640 - y) * y - 180782) * 3 / 10000;
    };
    if (darkTone != nullptr || mean < 96) {
        std::int16_t tone[kTableSize];
        for (int y = 0; y < kTableSize; ++y) tone[y] = Saturate16(meanCurve(darkTone != nullptr ? darkTone[y] : y));
        const std::int16_t top = tone[kTableSize - 1];
        for (std::size_t i = 0; i < n; ++i) {
            const int y = ys[i];
            ys[i] = y < kTableSize ? tone[y < 0 ? 0 : y] : darkTone != nullptr ? top : Saturate16(meanCurve(y));
        }
    }

    // 7. Impulse cleaning (in raster order) and the 0.7 gamma.
    for (int y = 1; y < h - 1; ++y) kernels_->stillImpulseRow(ys + static_cast<std::size_t>(y) * w, w, 1, w - 1);
    std::memset(histogram, 0, sizeof histogram);
    for (std::size_t i = 0; i < n; ++i) {
        const int y = ys[i];
        if (y <= 1023) ys[i] = static_cast<std::int16_t>(gamma07_[y < 0 ? 0 : y]);
        ++histogram[HistogramBin(ys[i])];
    }

    // 8. Levels: white point below the brightest 200 pixels, black point above the darkest 1200.
    int white = 0, black = kTableSize - 1;
    for (std::uint32_t above = 0, l = kTableSize; l-- > 0;) {
        if (above + histogram[l] >= kWhitePointCount) {
            white = static_cast<int>(l);
            break;
        }
        above += histogram[l];
    }
    for (std::uint32_t atOrBelow = 0, l = 0; l < kTableSize; ++l) {
        atOrBelow += histogram[l];
        if (atOrBelow > kBlackPointCount) {
            black = static_cast<int>(l);
            break;
        }
    }
    white /= 4;
    black /= 4;
    double gain = 1;
    int offset = 0;
    if (black < white) {
        gain = 255.0 / (white - black);
        if (gain > kLevelsGainMax) gain = kLevelsGainMax;
        offset = black * 255 / (black - white);
        if (offset < kLevelsOffsetFloor) offset = kLevelsOffsetFloor;
    }
    // A picture whose levels map its mean to zero or below gets the largest brightening.
    const double level = gain * mean + offset;
    double factor = level > 0 ? 110 / level : 1.2;
    factor = factor < 1 ? 1 : factor > 1.2 ? 1.2 : factor;

    // 9. Back to blue, green, red with the levels, the brightness factor and the hue.
    const double lumaGain = gain * factor;
    const still::LumaScale scaledLuma{offset, lumaGain};
    int lumaTable[still::kLumaTableSize];
    for (int y = 0; y < still::kLumaTableSize; ++y) lumaTable[y] = scaledLuma(y);
    for (std::size_t row = 0; row < height_; ++row) {
        const std::size_t at = row * width_;
        kernels_->stillBgrRow(ys + at, us + at, vs + at, w, lumaTable, scaledLuma, hueCos_, hueSin_, picture + 3 * at);
    }
}

}  // namespace imagelib
