// Automatic white balance of the colour object: cell statistics over bands of rows, gain estimate.
#include <cmath>
#include <cstring>

#include "pixel_kernels.h"
#include "imagelib/color_process_mmx.h"

namespace imagelib {
namespace {

constexpr short kStillYLowStop = 10;

double Limit(double v, double lo, double hi)
{
    return v > hi ? hi : v < lo ? lo : v;
}

}  // namespace

void CColorProcess_MMX::SetAWBRate(unsigned short rows)
{
    unsigned short rate = rows <= 1 ? 1 : static_cast<unsigned short>(rows >> 1);
    const auto half = static_cast<unsigned short>(height_ / 2);
    awbRate_ = rate > half ? half : rate;
}

void CColorProcess_MMX::SetAWBLinePos(unsigned long pos)
{
    awbLinePos_ = pos;
}

void CColorProcess_MMX::SetMaxMinRBgain(double rMax, double rMin, double bMax, double bMin)
{
    awbRMax_ = rMax;
    awbRMin_ = rMin;
    awbBMax_ = bMax;
    awbBMin_ = bMin;
}

void CColorProcess_MMX::SetIMaxIMinQMaxQMin(short iMax, short iMin, short qMax, short qMin)
{
    awbIMax_ = iMax;
    awbIMin_ = iMin;
    awbQMax_ = qMax;
    awbQMin_ = qMin;
}

void CColorProcess_MMX::SetAWB_QIangle_QIgain(double angle, double gain)
{
    awbAngle_ = angle;
    awbGain_ = gain;
    const double theta = angle * pixel::kPi / 180;
    awbM_ = pixel::RoundHalfAway(16384 * std::cos(theta));
    awbN_ = pixel::RoundHalfAway(-16384 * std::sin(theta));
    awbO_ = pixel::RoundHalfAway(16384 * std::sin(theta));
    awbP_ = awbM_;
    // S is a signed 16-bit factor: gains of 2.0 and more are held at its largest value.
    const double s = std::trunc(16384 * gain + 0.5);
    awbS_ = static_cast<short>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

void CColorProcess_MMX::SetSelRatio(double ratio)
{
    awbSelRatio_ = ratio;
}

short CColorProcess_MMX::SetYkillerMax(short yMax)
{
    awbYKillerMax_ = yMax;
    return 1;
}

void CColorProcess_MMX::SetAWBIQlimitCompareYlimit(double fraction)
{
    awbMinFraction_ = fraction;
}

void CColorProcess_MMX::Img_AWBCalc(unsigned char* raw, short* awbWork)
{
    if (awbLinePos_ < height_ / 2)
        AwbProcessBand(raw, awbWork);
    else
        AwbFinish();
}

void CColorProcess_MMX::AwbProcessBand(const unsigned char* raw, short* awbWork)
{
    const unsigned pairs = static_cast<unsigned>(height_ / 2);
    const unsigned first = static_cast<unsigned>(awbLinePos_);
    const unsigned n = pairs - first < awbRate_ ? pairs - first : awbRate_;
    const int cells = static_cast<int>(width_ / 2);
    const std::size_t bandStride = 3 * static_cast<std::size_t>(cells);
    const pixel::AwbCoefficients k{awbM_, awbN_, awbO_, awbP_, awbS_};

    auto image = [&](unsigned row) { return raw + (row + kRawBorder) * stride_ + kRawBorder; };
    auto cellRow = [&](unsigned pair) { return awbWork + static_cast<std::size_t>(pair) * bandStride; };
    auto computeCells = [&](unsigned r) {
        std::int16_t* y = cellRow(r);
        kernels_->awbCellRow(image(2 * r), image(2 * r + 1), cells, k, y, y + cells, y + 2 * cells);
    };

    awbLinePos_ += awbRate_;
    const bool firstBand = awbLinePos_ == awbRate_;
    if (firstBand) std::memset(awbHistogram_, 0, sizeof awbHistogram_);
    pixel::AwbSums sums{0, 0, 0, 0};
    if (!firstBand) sums = {awbCount_, awbBlueSum_, awbGreenSum_, awbRedSum_};
    auto select = [&](unsigned r) {
        const pixel::AwbWindow window{awbYLow_, awbYKillerMax_,      awbIMin_, awbIMax_, awbQMin_,
                                      awbQMax_, awbExcludeSaturated_};
        const std::int16_t* y = cellRow(r);
        kernels_->awbSelectRow(y, y + cells, y + 2 * cells, image(2 * r), image(2 * r + 1), cells, window, &sums);
    };
    if (still_) {
        // The scene classification sees the whole band's histogram and moves the window before any
        // cell is selected.
        for (unsigned r = first; r < first + n; ++r) computeCells(r);
        AwbAddToHistogram(cellRow(first), n, cells, bandStride);
        AwbClassifyScene(raw, awbWork, first, n);
        AwbLowLimitStill(nullptr);
        for (unsigned r = first; r < first + n; ++r) select(r);
    } else {
        // The window stays as it is for the band: each row pair is finished while it is in cache.
        for (unsigned r = first; r < first + n; ++r) {
            computeCells(r);
            AwbAddToHistogram(cellRow(r), 1, cells, bandStride);
            select(r);
        }
    }
    awbCount_ = sums.count;
    awbBlueSum_ = sums.blue;
    awbGreenSum_ = sums.green;
    awbRedSum_ = sums.red;
}

// Counts the Y of every cell of `pairs` row pairs. (Partial histograms per lane measured slower
// here than one: neighbouring increments of the same level do not stall this loop.)
void CColorProcess_MMX::AwbAddToHistogram(const short* band, unsigned pairs, int cells, std::size_t bandStride)
{
    for (unsigned r = 0; r < pairs; ++r) {
        const short* y = band + r * bandStride;
        for (int c = 0; c < cells; ++c)
            if (y[c] >= 0 && y[c] <= 255) ++awbHistogram_[y[c]];
    }
}

// Live rule: the brightest levels below the killer maximum that hold more than the selection
// ratio of all cells; false (limit unchanged) when no level qualifies.
bool CColorProcess_MMX::AwbLowLimitLive()
{
    const double cells = static_cast<double>(width_) * height_ / 4;
    double sum = 0;
    for (int level = awbYKillerMax_ > 255 ? 255 : awbYKillerMax_; level >= 0; --level) {
        sum += awbHistogram_[level];
        if (sum / cells > awbSelRatio_) {
            awbYLow_ = static_cast<short>(level);
            return true;
        }
    }
    return false;
}

// Still-picture rule: the same walk, stopping at level 10, which becomes the limit when no level
// qualifies; *fractionAtStop then receives the share of cells the walk collected.
void CColorProcess_MMX::AwbLowLimitStill(double* fractionAtStop)
{
    const double cells = static_cast<double>(width_) * height_ / 4;
    double sum = 0;
    for (int level = awbYKillerMax_ > 255 ? 255 : awbYKillerMax_; level >= kStillYLowStop; --level) {
        sum += awbHistogram_[level];
        if (sum / cells > awbSelRatio_) {
            awbYLow_ = static_cast<short>(level);
            if (fractionAtStop != nullptr) *fractionAtStop = awbSelRatio_;
            return;
        }
    }
    awbYLow_ = kStillYLowStop;
    if (fractionAtStop != nullptr) *fractionAtStop = sum / cells;
}

void CColorProcess_MMX::AwbClassifyScene(const unsigned char* raw, const short* awbWork, unsigned firstPair,
                                         unsigned pairs)
{
    double d = 0;
    AwbLowLimitStill(&d);
    d *= static_cast<double>(width_) * height_ / 4;

    const int cells = static_cast<int>(width_ / 2);
    AwbSceneCounts n{0, 0, 0, 0, 0};
    for (unsigned r = firstPair; r < firstPair + pairs; ++r) {
        const short* y = awbWork + static_cast<std::size_t>(r) * 3 * cells;
        const unsigned char* blue = raw + (2 * r + kRawBorder) * stride_ + kRawBorder;
        const unsigned char* red = blue + stride_;
        for (int c = 0; c < cells; ++c) {
            const int luma = y[c];
            if (luma < awbYLow_ || luma > awbYKillerMax_) continue;
            const int b = blue[2 * c], rr = red[2 * c + 1];
            if (b > luma && rr > luma) ++n.magenta;
            if (b < luma && rr > luma) {
                ++n.warm;
                if (rr - luma > 15) ++n.strongWarm;
            }
            if (b > luma && rr < luma) ++n.cool;
            if (b < luma && rr < luma) ++n.greenish;
        }
    }
    if (awbSceneRule_ == AwbSceneRule::kFourWay)
        AwbClassifyFourWay(n, d);
    else
        AwbClassifyThreeWay(n, d);
}

void CColorProcess_MMX::AwbClassifyThreeWay(const AwbSceneCounts& n, double d)
{
    if (n.magenta + n.cool > 0.15 * d) {
        SetIMaxIMinQMaxQMin(20, -40, 20, -10);
        awbRMin_ = 0.73;
        awbBMax_ = 1.4;
    } else if (n.warm <= 0.75 * d && n.strongWarm <= 0.5 * d) {
        SetIMaxIMinQMaxQMin(20, -80, 20, -10);
        awbRMin_ = 0.73;
        awbBMax_ = 1.4;
    } else {
        SetIMaxIMinQMaxQMin(80, -80, 20, -20);
        awbRMin_ = 0.57;
        awbBMax_ = 2.0;
    }
    awbRMax_ = 1.2;
    awbBMin_ = 0.85;
}

// The still pipeline's rule: a scene with a little cool or magenta light but mostly greenish cells
// keeps its gain limits and only widens the windows.
void CColorProcess_MMX::AwbClassifyFourWay(const AwbSceneCounts& n, double d)
{
    const double x = static_cast<double>(n.magenta) + n.cool;
    if (x <= 0.15 * d) {
        if (n.warm <= 0.75 * d && n.strongWarm <= 0.5 * d) {
            SetIMaxIMinQMaxQMin(20, -80, 20, -10);
            SetMaxMinRBgain(1.2, 0.73, 1.4, 0.85);
        } else {
            SetIMaxIMinQMaxQMin(80, -80, 20, -20);
            SetMaxMinRBgain(1.2, 0.57, 2.0, 0.85);
        }
    } else if (x < 0.23 * d && n.magenta < 0.004 * d && n.greenish > 0.55 * d) {
        SetIMaxIMinQMaxQMin(20, -80, 20, -25);
    } else {
        SetIMaxIMinQMaxQMin(40, -25, 20, -10);
        SetMaxMinRBgain(1.2, 0.73, 1.4, 0.85);
    }
}

void CColorProcess_MMX::AwbFinish()
{
    if (!still_) AwbLowLimitLive();
    double red = rGain_, blue = bGain_;
    const double cells = static_cast<double>(width_) * height_ / 4;
    if (awbCount_ / cells >= awbMinFraction_ && awbGreenSum_ != 0) {
        if (awbRedSum_ != 0)
            red = static_cast<double>(awbGreenSum_) / awbRedSum_ * 0.5;
        else if (still_)
            red = 1.0;
        if (awbBlueSum_ != 0)
            blue = static_cast<double>(awbGreenSum_) / awbBlueSum_ * 0.5;
        else if (still_)
            blue = 1.0;
    } else if (still_) {
        red = blue = 1.0;
    }
    if (!still_) {
        red = (awbLastR_ + red) * 0.5;
        blue = (awbLastB_ + blue) * 0.5;
    }
    red = Limit(red, awbRMin_, awbRMax_);
    blue = Limit(blue, awbBMin_, awbBMax_);
    awbLastR_ = red;
    awbLastB_ = blue;
    SetRBGain(red, blue);
    awbLinePos_ = 0;
}

}  // namespace imagelib
