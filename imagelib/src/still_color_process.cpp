// Still colour object: parameters, tables and the still white balance.
#include "imagelib/still_color_process.h"

#include <cmath>

#include "pixel_kernels.h"
#include "pixel_ops.h"

namespace imagelib {
namespace {

// Fills kTableSize entries with 1023 * (i / 1023)^exponent, truncated and clamped to 0 .. 1023.
// For example, with exponent 0.7 and i = 512, 0.5^0.7 ≈ 0.6156, giving 629.8 and so entry 629.
void BuildGammaTable(std::uint16_t* table, double exponent)
{
    for (int i = 0; i < CStillColorProcess::kTableSize; ++i) {
        const double g = 1023 * std::pow(i / 1023.0, exponent);
        table[i] = static_cast<std::uint16_t>(g > 1023 ? 1023 : g < 0 ? 0 : g);
    }
}

}  // namespace

// The three colour tables and the three gamma curves are built before anything else runs, so a
// picture processed without any setter call still uses the initial gains, black level, contrast
// and brightness. SetRes with the members' initial size allocates the planes; if that size is
// refused, they stay empty.
CStillColorProcess::CStillColorProcess() : kernels_(&DefaultKernels())
{
    BuildColourTables();
    BuildGammaTable(gamma07_, 0.7);
    BuildGammaTable(gamma08_, 0.8);
    BuildGammaTable(gamma09_, 0.9);
    awb_.SetIsDual_DSC_ModeActive(true);
    awb_.SetAwbSceneRule(CColorProcess_MMX::AwbSceneRule::kFourWay);
    SetRes(width_, height_);
}

bool CStillColorProcess::SetRes(unsigned long w, unsigned long h)
{
    // Width and height must be even, because the table pass writes columns in pairs and rows
    // alternate colour sites. Both must also lie in 8 .. 4096.
    if (w < 8 || h < 8 || w % 2 != 0 || h % 2 != 0 || w > 4096 || h > 4096) return false;
    // The white balance reads whole cells of 8 columns: a width it refuses would leave it on the
    // previous size, reading past this picture's raw image.
    if (!awb_.SetRes(w, h)) return false;
    // The size is stored only after both checks pass, so a refusal leaves this object and its
    // planes on the previous size.
    width_ = w;
    height_ = h;
    // This plane has the raw image's bordered layout, and Enhance also borrows it for two saved
    // luminance rows. The green plane keeps a one-pixel ring: 640 x 480 gives 642 x 482 entries.
    tablePlane_.resize(RawImageBytes(static_cast<unsigned>(w), static_cast<unsigned>(h)));
    greenPlane_.resize((w + 2) * (h + 2));
    yPlane_.resize(w * h);
    uPlane_.resize(w * h);
    vPlane_.resize(w * h);
    return true;
}

// The kernel set changes only when this object and the white balance both accept the name. An
// unknown name is refused before the white balance is asked.
bool CStillColorProcess::SelectKernelSet(const char* name)
{
    const PixelKernelSet* set = FindKernels(name);
    if (set == nullptr || !awb_.SelectKernelSet(name)) return false;
    kernels_ = set;
    return true;
}

const char* CStillColorProcess::KernelSetName() const
{
    return kernels_->name;
}

// Only the still colour type is accepted. Its value 3 is multiplied by 4 in GreenPass as the
// margin the vertical gradient must exceed.
bool CStillColorProcess::SetColorType(int type)
{
    if (type != kColorTypeStill) return false;
    thresholdL_ = 3;
    return true;
}

// TablePass looks up entry 4 x sample, so for sample 100 it uses i = 400. With gain 1.2, black 64,
// contrast 1 and brightness 0, that gives (480 - 64) * 1 + 0 = 416. Results are saturated to the
// 16-bit range.
void CStillColorProcess::BuildTable(std::int16_t* table, double gain) const
{
    for (int i = 0; i < kTableSize; ++i) {
        const double v = (i * gain - black_) * contrast_ + brightness_;
        table[i] = static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

// Green always uses unit gain; only red and blue follow the white balance.
void CStillColorProcess::BuildColourTables()
{
    BuildTable(redTable_, rGain_);
    BuildTable(greenTable_, 1.0);
    BuildTable(blueTable_, bGain_);
}

// Black level, contrast and brightness do not depend on the gains, so the green table stays as it
// is.
void CStillColorProcess::SetRBGain(double r, double b)
{
    rGain_ = r;
    bGain_ = b;
    BuildTable(redTable_, rGain_);
    BuildTable(blueTable_, bGain_);
}

// Each of these setters rebuilds all three tables, because every table uses the value. The change
// affects the next ColorProcess.
void CStillColorProcess::SetBlackLevel(double black)
{
    black_ = black;
    BuildColourTables();
}

void CStillColorProcess::SetContrastScale(double contrast)
{
    contrast_ = contrast;
    BuildColourTables();
}

void CStillColorProcess::SetBrightness(short brightness)
{
    brightness_ = brightness;
    BuildColourTables();
}

// Degrees are stored as cosine and sine in 1/16384 for the hue rotation in Enhance. For example,
// 90° gives 0 and 16384.
void CStillColorProcess::SetHue(double degrees)
{
    const double angle = degrees * pixel::kPi / 180;
    hueCos_ = pixel::RoundHalfAway(16384 * std::cos(angle));
    hueSin_ = pixel::RoundHalfAway(16384 * std::sin(angle));
}

void CStillColorProcess::SetMaxMinRBgain(double rMax, double rMin, double bMax, double bMin)
{
    awb_.SetMaxMinRBgain(rMax, rMin, bMax, bMin);
}

void CStillColorProcess::SetIMaxIMinQMaxQMin(short iMax, short iMin, short qMax, short qMin)
{
    awb_.SetIMaxIMinQMaxQMin(iMax, iMin, qMax, qMin);
}

void CStillColorProcess::Img_AWBCalc(const unsigned char* raw, short* awbWork)
{
    const unsigned long before = awb_.AwbLinePos();
    // The calculation reads the raw image only.
    awb_.Img_AWBCalc(const_cast<unsigned char*>(raw), awbWork);
    if (before >= height_ / 2) SetRBGain(awb_.RedGain(), awb_.BlueGain());
}

}  // namespace imagelib
