// Colour object of the still-picture pipeline: table-driven mosaic reconstruction, border repair,
// picture enhancement and the still white balance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagelib/color_process_mmx.h"

namespace imagelib {

class CStillColorProcess {
public:
    static constexpr int kTableSize = 1024;
    // The only colour type stills use; its interpolation threshold L is 3.
    static constexpr int kColorTypeStill = 3;

    CStillColorProcess();

    // W a multiple of 8 from 16, H even from 8, both up to 4096 (the formats of the still shell all
    // are); anything else is refused (false) and the previous size stays. The planes are sized here, never per picture.
    bool SetRes(unsigned long w, unsigned long h);
    // Colour type 3 only (false for any other); it also sets the interpolation threshold L.
    bool SetColorType(int type);

    // Inputs of the red, green and blue tables; each setter rebuilds the tables it feeds.
    void SetRBGain(double r, double b);
    void SetBlackLevel(double black);
    void SetContrastScale(double contrast);
    void SetBrightness(short brightness);
    // The library's gamma setting; the still passes tone the picture through their own tables.
    void SetGammaValue(double gamma) { gamma_ = gamma; }
    void SetHue(double degrees);
    void SetEdgeThreshold(unsigned short threshold) { edgeThreshold_ = threshold; }
    void SetEdgeScale(double scale) { edgeScale_ = scale; }

    // White balance: the calculation of the live colour object in still-picture mode with the
    // four-way scene rule; each finished estimate rebuilds the red and blue tables here.
    void Img_AWBCalc(const unsigned char* raw, short* awbWork);
    void SetAWBRate(unsigned short rows) { awb_.SetAWBRate(rows); }
    void SetAWBLinePos(unsigned long pos) { awb_.SetAWBLinePos(pos); }
    void SetMaxMinRBgain(double rMax, double rMin, double bMax, double bMin);
    void SetIMaxIMinQMaxQMin(short iMax, short iMin, short qMax, short qMin);
    void SetAWB_QIangle_QIgain(double angle, double gain) { awb_.SetAWB_QIangle_QIgain(angle, gain); }
    void SetSelRatio(double ratio) { awb_.SetSelRatio(ratio); }
    short SetYkillerMax(short yMax) { return awb_.SetYkillerMax(yMax); }
    void SetAWBIQlimitCompareYlimit(double fraction) { awb_.SetAWBIQlimitCompareYlimit(fraction); }

    // Colour reconstruction of the raw image ((W + 6) x (H + 6) bytes, read only) into `out`
    // (OutputImageBytes(W, H)): BGR, rows bottom-up, borders repaired.
    void ColorProcess(const unsigned char* raw, unsigned char* out);
    // Enhancement of a reconstructed picture in place: sharpening, highlight desaturation, tone
    // curves, impulse cleaning, levels and hue.
    void Enhance(unsigned char* picture);

    // Chooses the per-pixel kernels, the white balance's included, by name ("scalar" or a vector
    // instruction set listed by AvailableKernelSets()); false for an unknown name.
    bool SelectKernelSet(const char* name);
    const char* KernelSetName() const;

    // Read-only views for callers and checks.
    unsigned long Width() const { return width_; }
    unsigned long Height() const { return height_; }
    const std::int16_t* RedTable() const { return redTable_; }
    const std::int16_t* GreenTable() const { return greenTable_; }
    const std::int16_t* BlueTable() const { return blueTable_; }
    // Gamma tables of the enhancement, exponents 0.7, 0.8 and 0.9.
    const std::uint16_t* Gamma07() const { return gamma07_; }
    const std::uint16_t* Gamma08() const { return gamma08_; }
    const std::uint16_t* Gamma09() const { return gamma09_; }
    double RedGain() const { return rGain_; }
    double BlueGain() const { return bGain_; }
    double GammaValue() const { return gamma_; }
    short HueCos() const { return hueCos_; }
    short HueSin() const { return hueSin_; }
    unsigned short EdgeThreshold() const { return edgeThreshold_; }
    double EdgeScale() const { return edgeScale_; }
    int ThresholdK() const { return thresholdK_; }
    int ThresholdL() const { return thresholdL_; }
    const CColorProcess_MMX& WhiteBalance() const { return awb_; }

private:
    void BuildTable(std::int16_t* table, double gain) const;
    void BuildColourTables();
    void TablePass(const unsigned char* raw);
    void GreenPass();
    void ColourPass(unsigned char* out) const;
    void RepairBorder(unsigned char* out) const;
    bool NarrowTables() const;

    // Table inputs and tables (values in a 10-bit scale, indexed by 4 x sample).
    double rGain_ = _Lib_Default_AWBRgain;
    double bGain_ = _Lib_Default_AWBBgain;
    double black_ = 0;
    double contrast_ = 1.0;
    short brightness_ = 0;
    std::int16_t redTable_[kTableSize]{};
    std::int16_t greenTable_[kTableSize]{};
    std::int16_t blueTable_[kTableSize]{};
    std::uint16_t gamma07_[kTableSize]{};
    std::uint16_t gamma08_[kTableSize]{};
    std::uint16_t gamma09_[kTableSize]{};

    double gamma_ = 0.65;
    short hueCos_ = 16384;
    short hueSin_ = 0;
    unsigned short edgeThreshold_ = 10;
    double edgeScale_ = 0.5;
    int thresholdK_ = 5;
    int thresholdL_ = 3;

    unsigned long width_ = 640;
    unsigned long height_ = 480;
    // Table values of every raw position with the border mirrored from the picture, (W + 6) x (H + 6).
    std::vector<std::int16_t> tablePlane_;
    // Green of the picture and a ring of one pixel around it, (W + 2) x (H + 2).
    std::vector<std::int16_t> greenPlane_;
    // Luminance and colour differences of the enhancement, W x H each.
    std::vector<std::int16_t> yPlane_, uPlane_, vPlane_;

    CColorProcess_MMX awb_;
    const PixelKernelSet* kernels_;
};

}  // namespace imagelib
