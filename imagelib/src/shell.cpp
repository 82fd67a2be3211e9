// Pipeline shell: frame header, decompression, defect correction, completion, white balance, colour.
#include "imagelib/shell.h"

#include <cmath>
#include <new>

#include "imagelib/frame_header_layout.h"

namespace {

// Each row describes one video format. vgaClass picks the VGA white-balance rate and luminance
// target; subsampledCif scales the CIF target down.
struct FormatRow {
    std::uint32_t width, height;
    bool vgaClass, subsampledCif;
};
// Indexed by the type passed to SetVideoFormat, from 0 to 7. For example, type 6 is 320 x 240 with
// subsampledCif set, so its target becomes cifYTarget_ * 0.76.
constexpr FormatRow kFormats[] = {
    {640, 480, true, false},  {320, 240, true, false}, {160, 120, true, false}, {352, 288, false, false},
    {176, 144, false, false}, {88, 72, false, false},  {320, 240, false, true}, {160, 120, false, true},
};
// Applied with truncation. A CIF target of 1000 gives 760.
constexpr double kSubsampledCifTargetScale = 0.76;
// Used only in Shell's minimum-length test. The start of the compressed data comes from
// dataOffset_.
constexpr std::uint32_t kFrameSkip = 6;

}  // namespace

CShell::CShell()
{
    ObjectNew();
    // Quality level 3 selects the high-quality colour path.
    SetCMPQualityLevel(3);
}

CShell::~CShell()
{
    ObjectDelete();
}

// Creates only the parts that are still null, using nothrow allocation, so a failed allocation
// leaves a null member and Ready() reports it. New parts take the current width_ and height_.
bool CShell::ObjectNew()
{
    if (!header_) header_.reset(new (std::nothrow) CFrameHeaderDecorder);
    if (!decompress_) {
        decompress_.reset(new (std::nothrow) QTR415Decompress);
        if (decompress_) decompress_->SetRes(static_cast<unsigned short>(width_), static_cast<unsigned short>(height_));
    }
    if (!colour_) {
        colour_.reset(new (std::nothrow) imagelib::CColorProcess_MMX);
        if (colour_) colour_->SetRes(width_, height_);
    }
    if (!defect_) {
        defect_.reset(new (std::nothrow) imagelib::CDefect);
        if (defect_) defect_->SetRes(static_cast<unsigned short>(width_), static_cast<unsigned short>(height_));
    }
    return Ready();
}

void CShell::ObjectDelete()
{
    // Released in the reverse order of creation.
    defect_.reset();
    colour_.reset();
    decompress_.reset();
    header_.reset();
}

// With total 101376 (352 x 288): a full-flagged frame with 101300 decoded gives kFill, and 101376
// or more gives kProcess. An unflagged frame is processed only for 101376 to 101383 decoded;
// anything else gives kDrop.
CShell::Completion CShell::FrameCompletion(bool frameFull, std::uint32_t decoded, std::uint32_t total)
{
    if (frameFull) return decoded < total ? Completion::kFill : Completion::kProcess;
    return decoded < total || decoded > total + 7 ? Completion::kDrop : Completion::kProcess;
}

// f predicts aewY from aeY through the window ratio. If aewY is farther than the limit from f, aeY
// is replaced by the value the clamped aewY implies. For example, with ratio 1/4, aeY 4000, aewY
// 1300 and a limit of 100: f = 1000, g = 1200, c = 4800, and the sum is 6100.
std::uint32_t CShell::LuminanceSum(std::uint32_t aewY, std::uint32_t aeY, std::int32_t numerator,
                                   std::int32_t denominator)
{
    constexpr std::int64_t kLimit = kHeaderConsistencyLimit;
    const auto f = static_cast<std::int64_t>(std::trunc(double(aeY) * numerator / denominator));
    std::int64_t c = aeY;
    if (std::llabs(static_cast<std::int64_t>(aewY) - f) > kLimit) {
        const std::int64_t g = static_cast<std::int64_t>(aewY) > f ? aewY - kLimit : aewY + kLimit;
        c = static_cast<std::int64_t>(std::trunc(double(g) * denominator / numerator));
    }
    return static_cast<std::uint32_t>(aewY + c);
}

void CShell::FillMissingPixels(unsigned char* raw, std::uint32_t decoded) const
{
    const std::size_t stride = imagelib::RawStride(width_);
    // Each missing pixel repeats the one two rows above (the same colour filter); the first two
    // rows have nothing above them and are never missing in a frame that decoded.
    for (std::uint32_t i = decoded < 2 * width_ ? 2 * width_ : decoded; i < total_; ++i) {
        // The raster index maps to column i % width and row i / width. With width 352, i = 704 is
        // column 0 of row 2 and copies row 0.
        const std::size_t at = imagelib::RawPixelOffset(width_, i % width_, i / width_);
        raw[at] = raw[at - 2 * stride];
    }
}

void CShell::FullFrameWhiteBalance(tagShellInput& input)
{
    colour_->SetAWBRate(static_cast<unsigned short>(height_));
    colour_->SetAWBLinePos(0);
    colour_->Img_AWBCalc(input.raw, input.awbWork);
    colour_->Img_AWBCalc(input.raw, input.awbWork);
}

// Manual mode skips this entirely. The first frame after a format change (frameCounter_ is reset
// there and incremented in Shell) gets a full-frame pass and then the mode's rate. Still mode
// always gets a full pass. Otherwise one step runs only when luminance lies strictly inside the
// gates around the target: with target 1000 and gates -200 and 200, 1150 runs a step and 1200 does
// not.
void CShell::WhiteBalance(tagShellInput& input, std::uint32_t luminance)
{
    if (awbManual_) return;
    if (!awbStarted_ && frameCounter_ == 1) {
        FullFrameWhiteBalance(input);
        const std::int32_t rate = still_ ? static_cast<std::int32_t>(height_) : vgaClass_ ? awbRateVga_ : awbRateCif_;
        colour_->SetAWBRate(static_cast<unsigned short>(rate));
        awbStarted_ = true;
    } else if (still_) {
        FullFrameWhiteBalance(input);
    } else {
        const std::int64_t d = static_cast<std::int64_t>(luminance) - static_cast<std::int64_t>(yBalanceTarget_);
        if (d > awbGateLower_ && d < awbGateUpper_) colour_->Img_AWBCalc(input.raw, input.awbWork);
    }
}

long CShell::Shell(tagShellInput& input, tagShellOutput& output)
{
    // Counted even when the frame is rejected below.
    ++frameCounter_;
    // Anything shorter than the skipped bytes and the header holds no frame data: it cannot decode.
    if (!Ready() || input.frame == nullptr || input.raw == nullptr || input.work == nullptr ||
        input.awbWork == nullptr || output.image == nullptr || input.length < kFrameSkip + headerSize_) {
        vlcError_ = 1;
        return 0;
    }
    // The header occupies the last headerSize_ bytes of the frame. The compressed data lies
    // between dataOffset_ and the header.
    header_->FrameHeaderDecorder(input.frame + input.length - headerSize_);
    const std::uint32_t luminance =
        LuminanceSum(static_cast<std::uint32_t>(header_->AEW_Y()), static_cast<std::uint32_t>(header_->AE_Y()),
                     aeWindowNumerator_, aeWindowDenominator_);
    lastY_ = luminance;

    const int decodedResult = decompress_->image_Decompress(input.frame + dataOffset_, input.raw,
                                                            input.length - dataOffset_ - headerSize_, false);
    // Only errors set vlcError_. A frame dropped later still clears it and returns 0.
    if (decompress_->GetIsVLCError()) {
        vlcError_ = 1;
        return 0;
    }
    vlcError_ = 0;
    // A negative count is treated as nothing decoded.
    const auto decoded = static_cast<std::uint32_t>(decodedResult < 0 ? 0 : decodedResult);

    // Defect correction runs before any fill, so filled pixels copy values that are already
    // corrected.
    if (!still_ && input.lowLight && defectEnabled_) {
        defect_->SetIsLowLightCndActive(true);
        defect_->Img_Defect(input.raw);
    }

    // The header's full-frame flag selects which completion rule applies.
    switch (FrameCompletion(header_->FF_FULL() != 0, decoded, total_)) {
    case Completion::kDrop: return 0;
    case Completion::kFill: FillMissingPixels(input.raw, decoded); break;
    case Completion::kProcess: break;
    }

    // White balance sees the raw image after any fill.
    WhiteBalance(input, luminance);

    if (hqImage_)
        colour_->ColorProcess_MMX(input.raw, output.image, input.work);
    else
        colour_->ColorProcess_MMX_MoreFaster(input.raw, output.image, input.work);
    return 1;
}

bool CShell::SetCompressMode(unsigned char mode)
{
    // Returns false when there is no decompressor.
    return decompress_ && decompress_->SetCompressMode(mode);
}

long CShell::SetVideoFormat(short type)
{
    // Cleared first, so a rejected type leaves subsampledCif_ false while the other fields keep
    // the previous format.
    subsampledCif_ = false;
    if (type < 0 || type >= static_cast<short>(std::size(kFormats)) || !Ready()) return 0;
    if (type != formatType_) {
        // The display refresh is requested only when the type actually changes.
        refreshDisplay_ = true;
        formatType_ = static_cast<std::uint8_t>(type);
    }
    const FormatRow& f = kFormats[type];
    width_ = f.width;
    height_ = f.height;
    total_ = f.width * f.height;
    vgaClass_ = f.vgaClass;
    subsampledCif_ = f.subsampledCif;
    decompress_->SetRes(static_cast<unsigned short>(width_), static_cast<unsigned short>(height_));
    colour_->SetRes(width_, height_);
    defect_->SetRes(static_cast<unsigned short>(width_), static_cast<unsigned short>(height_));
    // The next frame becomes frame 1, which triggers the full-frame white balance.
    awbStarted_ = false;
    frameCounter_ = 0;
    yBalanceTarget_ = vgaClass_        ? vgaYTarget_
                      : subsampledCif_ ? static_cast<std::uint32_t>(cifYTarget_ * kSubsampledCifTargetScale)
                                       : cifYTarget_;
    return 1;
}

long CShell::SetAWBManualMode(bool manual)
{
    awbManual_ = manual;
    return 1;
}

void CShell::SetRGainBGain(double r, double b)
{
    if (colour_) colour_->SetRBGain(r, b);
}

void CShell::SetYsumBalance(unsigned long target)
{
    // The next SetVideoFormat overwrites this with the format's own target.
    yBalanceTarget_ = static_cast<std::uint32_t>(target);
}

long CShell::SetBrightness(long v)
{
    // Accepts -120 to 120. Values outside this range leave the setting unchanged.
    if (v < -120 || v > 120 || !colour_) return 0;
    colour_->SetBrightness(static_cast<short>(v));
    return 1;
}

long CShell::SetContrastScale(long v)
{
    // Thousandths: 1000 to 1500 becomes a scale of 1.0 to 1.5.
    if (v < 1000 || v > 1500 || !colour_) return 0;
    colour_->SetContrastScale(v * 0.001);
    return 1;
}

long CShell::SetHue(long v)
{
    // Degrees, from 0 to 360.
    if (v < 0 || v > 360 || !colour_) return 0;
    colour_->SetHue(static_cast<double>(v));
    return 1;
}

long CShell::SetSatu(long v)
{
    // Thousandths: 0 to 1999 becomes 0 to 1.999.
    if (v < 0 || v > 1999 || !colour_) return 0;
    colour_->SetSatu(v * 0.001);
    return 1;
}

long CShell::SetEdgeScale(long v)
{
    // The gain is kept before the range check, so an out-of-range value still replaces it.
    (hqImage_ ? hqEdgeGain_ : lqEdgeGain_) = v * 0.001;
    if (v < 0 || v > 999 || !colour_) return 0;
    colour_->SetEdgeScale(v * 0.001);
    return 1;
}

long CShell::SetGammaValue(long v)
{
    // Thousandths: 500 to 1000 becomes a gamma of 0.5 to 1.0.
    if (v < 500 || v > 1000 || !colour_) return 0;
    colour_->SetGammaValue(v * 0.001);
    return 1;
}

long CShell::SetAWB(long v)
{
    // Interpolates the red gain upward and the blue gain downward between the library defaults. v
    // = 50 sets both to the midpoint.
    if (v < 0 || v > 100) return 0;
    using namespace imagelib;
    SetRGainBGain(_Lib_Default_AWBRGainMin + (_Lib_Default_AWBRGainMax - _Lib_Default_AWBRGainMin) * 0.01 * v,
                  _Lib_Default_AWBBGainMax - (_Lib_Default_AWBBGainMax - _Lib_Default_AWBBGainMin) * 0.01 * v);
    return 1;
}

void CShell::SetIsDual_DSC_ModeActive(bool active)
{
    still_ = active;
    if (decompress_) decompress_->SetIsDual_DSC_ModeActive(active);
    if (colour_) colour_->SetIsDual_DSC_ModeActive(active);
}

// Integer parameters are in thousandths. The I/Q limits have 128 subtracted to make them signed.
// Out-of-range saturation, hue, gamma or edge threshold values are ignored silently, and the
// method always returns true.
bool CShell::IniColorProcessParameter(tagSellIniLibParameter& p)
{
    if (colour_) {
        colour_->SetMaxMinRBgain(p.awbRGainMax * 0.001, p.awbRGainMin * 0.001, p.awbBGainMax * 0.001,
                                 p.awbBGainMin * 0.001);
        colour_->SetAWB_QIangle_QIgain(p.awbQIAngle, p.awbQIGain * 0.001);
        colour_->SetIMaxIMinQMaxQMin(static_cast<short>(p.awbIMax - 128), static_cast<short>(p.awbIMin - 128),
                                     static_cast<short>(p.awbQMax - 128), static_cast<short>(p.awbQMin - 128));
    }
    awbRateCif_ = p.awbRateCif;
    awbRateVga_ = p.awbRateVga;
    if (colour_) {
        colour_->SetYkillerMax(static_cast<short>(p.yKillerMax & 0xFFFF));
        colour_->SetSelRatio(p.awbSelRatio * 0.001);
        colour_->SetColorKiller_YH_YCut(static_cast<unsigned short>(p.colorKillerYH & 0xFFFF),
                                        static_cast<unsigned short>(p.colorKillerYCut & 0xFFFF));
    }
    SetSatu(p.saturation);
    SetHue(p.hue);
    SetGammaValue(p.gamma);
    // Set before SetEdgeScale so the gain matches the path. SetCMPQualityLevel below can still
    // replace this choice.
    hqImage_ = p.hqFlag != 0;
    hqEdgeGain_ = p.hqEdgeGain * 0.001;
    lqEdgeGain_ = p.lqEdgeGain * 0.001;
    SetEdgeScale(hqImage_ ? p.hqEdgeGain : p.lqEdgeGain);
    if (p.edgeThreshold >= 0 && p.edgeThreshold <= 50 && colour_)
        colour_->SetEdgeThreshold(static_cast<unsigned short>(p.edgeThreshold));
    vgaYTarget_ = static_cast<std::uint32_t>(p.vgaYTarget);
    cifYTarget_ = static_cast<std::uint32_t>(p.cifYTarget);
    // The ratio divides in both directions: a zero or negative member would divide by zero or
    // flip the consistency test, so such a pair leaves the previous ratio in force.
    if (p.aeWindowNumerator > 0 && p.aeWindowDenominator > 0) {
        aeWindowNumerator_ = p.aeWindowNumerator;
        aeWindowDenominator_ = p.aeWindowDenominator;
    }
    // The quality level therefore decides the final path, whatever hqFlag said.
    SetCMPQualityLevel(static_cast<char>(p.cmpQualityLevel & 0xFF));
    return true;
}

void CShell::SetCMPQualityLevel(char q)
{
    // Levels 0, 1 and 3 select the high-quality path; every other level selects the fast path.
    SetIsHQImageAct(q == 0 || q == 1 || q == 3);
}

void CShell::SetIsHQImageAct(bool hq)
{
    if (hq != hqImage_) refreshDisplay_ = true;
    hqImage_ = hq;
    // The edge gain of the chosen path is pushed on every call, even when the path does not
    // change.
    if (colour_) colour_->SetEdgeScale(hq ? hqEdgeGain_ : lqEdgeGain_);
}

void CShell::SetSubSampleImageFormatAndActive(short format, bool active)
{
    // Forwarded only when the colour processor exists. The flag is recorded either way.
    if (colour_) colour_->SetSubSampleImageFormatAndActive(format, active);
    subSample_ = active;
}
