// Colour object: tone curves, mosaic-to-BGR reconstruction (two speeds) and automatic white balance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagelib/raw_image_layout.h"

namespace imagelib {

struct PixelKernelSet;

// Library defaults of the colour pipeline.
inline constexpr double _Lib_Default_GammaValue = 0.65;
inline constexpr double _Lib_Default_ContrastScale = 1.0;
inline constexpr double _Lib_Default_Hue = 0.0;
inline constexpr double _Lib_Default_Satu = 1.6;
inline constexpr double _Lib_Default_LQEdgeGain = 0.5;
inline constexpr double _Lib_Default_HQEdgeGain = 0.2;
inline constexpr double _Lib_Default_AWBRgain = 1.0;
inline constexpr double _Lib_Default_AWBBgain = 1.0;
inline constexpr double _Lib_Default_AWBQIangle = 45.0;
inline constexpr double _Lib_Default_AWBQIgain = 1.0;
inline constexpr double _Lib_Default_AWBSelRatio = 0.08;
inline constexpr double _Lib_Default_AWBIQlimitCompareYlimit = 0.01;
inline constexpr double _Lib_Default_AWBRGainMin = 1.0;
inline constexpr double _Lib_Default_AWBRGainMax = 1.8;
inline constexpr double _Lib_Default_AWBBGainMin = 0.8;
inline constexpr double _Lib_Default_AWBBGainMax = 2.0;

// Output image: 3 bytes (blue, green, red) per pixel, rows bottom-up, no padding.
inline constexpr std::size_t OutputImageBytes(unsigned w, unsigned h)
{
    return std::size_t(w) * h * 3;
}
// Work buffers the caller provides (16-bit elements).
inline constexpr std::size_t ColorWorkElements(unsigned w, unsigned h)
{
    return std::size_t(4) * w * h;
}
inline constexpr std::size_t AwbWorkElements(unsigned w, unsigned h)
{
    return std::size_t(3) * w * h / 4;
}

class CColorProcess_MMX {
public:
    CColorProcess_MMX();

    // Colour paths. raw: (W + 6) x (H + 6) bytes, its border is overwritten (the fast path also
    // tone-maps every sample in place); out: OutputImageBytes(W, H); work: ColorWorkElements(W, H).
    void ColorProcess_MMX(unsigned char* raw, unsigned char* out, short* work);
    void ColorProcess_MMX_MoreFaster(unsigned char* raw, unsigned char* out, short* work);

    void SetGammaValue(double gamma);
    void SetRBGain(double r, double b);
    void SetContrastScale(double contrast);
    void SetBrightness(short brightness);
    void SetHue(double degrees);
    void SetSatu(double saturation);
    void SetEdgeThreshold(unsigned short threshold);
    void SetEdgeScale(double scale);
    void SetColorKiller_YH_YCut(unsigned short yh, unsigned short ycut);
    // W a multiple of 8 and at least 16, H even and at least 4; anything else is refused (false)
    // and the previous size stays.
    bool SetRes(unsigned long w, unsigned long h);
    void SetIsDual_DSC_ModeActive(bool active);
    void SetSubSampleImageFormatAndActive(short format, bool active);

    void CreateR_GammaTable();
    void CreateG_GammaTable();
    void CreateB_GammaTable();
    static long exp_2(long value);

    // Automatic white balance: one step on the raw image buffer (read only).
    void Img_AWBCalc(unsigned char* raw, short* awbWork);
    void SetAWBRate(unsigned short rows);
    void SetAWBLinePos(unsigned long pos);
    void SetMaxMinRBgain(double rMax, double rMin, double bMax, double bMin);
    void SetIMaxIMinQMaxQMin(short iMax, short iMin, short qMax, short qMin);
    void SetAWB_QIangle_QIgain(double angle, double gain);
    void SetSelRatio(double ratio);
    short SetYkillerMax(short yMax);
    // Smallest share of all cells that must pass the window for a new estimate.
    void SetAWBIQlimitCompareYlimit(double fraction);
    // Scene classification of still pictures: the three-way rule of the live object or the four-way
    // rule of the library's still pipeline, which also weighs the greenish cells.
    enum class AwbSceneRule { kThreeWay, kFourWay };
    void SetAwbSceneRule(AwbSceneRule rule) { awbSceneRule_ = rule; }

    // Chooses the per-pixel kernels by name ("scalar" or a vector instruction set listed by
    // AvailableKernelSets()); false for an unknown name.
    bool SelectKernelSet(const char* name);
    const char* KernelSetName() const;

    // Read-only views for callers and checks.
    unsigned long Width() const { return width_; }
    unsigned long Height() const { return height_; }
    const unsigned char* RedCurve() const { return rCurve_; }
    const unsigned char* GreenCurve() const { return gCurve_; }
    const unsigned char* BlueCurve() const { return bCurve_; }
    double Saturation() const { return satu_; }
    short Sc() const { return sc_; }
    short Ss() const { return ss_; }
    unsigned short EdgeGain() const { return edgeGain_; }
    short EdgeThreshold() const { return edgeThreshold_; }
    double RedGain() const { return rGain_; }
    double BlueGain() const { return bGain_; }
    unsigned short AwbRate() const { return awbRate_; }
    unsigned long AwbLinePos() const { return awbLinePos_; }
    short AwbYLowLimit() const { return awbYLow_; }
    double AwbQIAngle() const { return awbAngle_; }
    double AwbQIGain() const { return awbGain_; }
    short AwbYKillerMax() const { return awbYKillerMax_; }
    short AwbIMax() const { return awbIMax_; }
    short AwbIMin() const { return awbIMin_; }
    short AwbQMax() const { return awbQMax_; }
    short AwbQMin() const { return awbQMin_; }
    double AwbMinSelectedFraction() const { return awbMinFraction_; }
    double AwbRedGainMin() const { return awbRMin_; }
    double AwbRedGainMax() const { return awbRMax_; }
    double AwbBlueGainMin() const { return awbBMin_; }
    double AwbBlueGainMax() const { return awbBMax_; }
    unsigned long AwbSelectedCells() const { return awbCount_; }

private:
    void BuildCurve(unsigned char* curve, double gain) const;
    // One raw row (pointer at image column 0) through the curve of each site's colour (columns
    // -1 .. W) and through the green curve (columns -3 .. W + 2).
    void MapRowOwnAndGreen(const std::uint8_t* src, std::uint8_t* own, std::uint8_t* green, bool blueRow) const;
    void UpdateColourCoefficients();
    void FillBorder(unsigned char* raw) const;
    void AwbProcessBand(const unsigned char* raw, short* awbWork);
    void AwbAddToHistogram(const short* band, unsigned pairs, int cells, std::size_t bandStride);
    void AwbFinish();
    void AwbClassifyScene(const unsigned char* raw, const short* awbWork, unsigned firstPair, unsigned pairs);
    struct AwbSceneCounts {
        unsigned magenta, warm, strongWarm, cool, greenish;
    };
    void AwbClassifyThreeWay(const AwbSceneCounts& n, double d);
    void AwbClassifyFourWay(const AwbSceneCounts& n, double d);
    bool AwbLowLimitLive();
    void AwbLowLimitStill(double* fractionAtStop);

    // Tone curves and their parameters.
    double gamma_ = _Lib_Default_GammaValue;
    unsigned char rCurve_[256]{};
    unsigned char gCurve_[256]{};
    unsigned char bCurve_[256]{};
    double rGain_ = _Lib_Default_AWBRgain;
    double bGain_ = _Lib_Default_AWBBgain;
    double contrast_ = _Lib_Default_ContrastScale;
    short brightness_ = 0;
    double hue_ = _Lib_Default_Hue;
    double satu_ = _Lib_Default_Satu;
    short sc_ = 0;
    short ss_ = 0;
    short edgeThreshold_ = 10;
    short edgeThresholdNeg_ = -10;
    double edgeScale_ = _Lib_Default_LQEdgeGain;
    unsigned short edgeGain_ = 16384;
    bool still_ = false;
    unsigned short killerYH_ = 220;
    unsigned short killerYCut_ = 240;
    long killerShift_ = 0;
    short subSampleFormat_ = 1;
    bool subSampleActive_ = false;
    unsigned long width_ = 352;
    unsigned long height_ = 288;
    std::size_t stride_ = 358;

    // Automatic white balance.
    double awbAngle_ = _Lib_Default_AWBQIangle;
    double awbGain_ = _Lib_Default_AWBQIgain;
    short awbM_ = 0, awbN_ = 0, awbO_ = 0, awbP_ = 0, awbS_ = 0;
    short awbIMax_ = 80, awbIMin_ = -120, awbQMax_ = 0, awbQMin_ = -120;
    short awbYKillerMax_ = 230;
    short awbYLow_ = 0;
    double awbSelRatio_ = _Lib_Default_AWBSelRatio;
    double awbMinFraction_ = _Lib_Default_AWBIQlimitCompareYlimit;
    double awbRMin_ = _Lib_Default_AWBRGainMin, awbRMax_ = _Lib_Default_AWBRGainMax;
    double awbBMin_ = _Lib_Default_AWBBGainMin, awbBMax_ = _Lib_Default_AWBBGainMax;
    unsigned short awbRate_ = 1;
    unsigned long awbLinePos_ = 0;
    std::uint32_t awbHistogram_[256]{};
    std::uint32_t awbCount_ = 0, awbRedSum_ = 0, awbGreenSum_ = 0, awbBlueSum_ = 0;
    bool awbExcludeSaturated_ = true;
    AwbSceneRule awbSceneRule_ = AwbSceneRule::kThreeWay;
    double awbLastR_ = _Lib_Default_AWBRgain, awbLastB_ = _Lib_Default_AWBBgain;

    const PixelKernelSet* kernels_;
};

}  // namespace imagelib
