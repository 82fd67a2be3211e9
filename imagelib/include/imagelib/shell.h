// Pipeline shell: one compressed camera frame in, one finished colour image out.
#pragma once

#include <cstdint>
#include <memory>

#include "imagelib/color_process_mmx.h"
#include "imagelib/defect.h"
#include "imagelib/frame_header_decorder.h"
#include "imagelib/qtr415_decompress.h"

// One frame for Shell; the caller keeps ownership of every buffer.
struct tagShellInput {
    std::uint32_t length = 0;        // bytes at frame, the 8-byte frame header at the end included
    unsigned char* frame = nullptr;  // 6 skipped bytes, the frame data, the frame header
    unsigned char* raw = nullptr;    // raw image buffer, imagelib::RawImageBytes(W, H)
    short* work = nullptr;           // imagelib::ColorWorkElements(W, H)
    short* awbWork = nullptr;        // imagelib::AwbWorkElements(W, H)
    bool lowLight = false;           // the exposure control reports a low-light scene
};

struct tagShellOutput {
    unsigned char* image = nullptr;  // imagelib::OutputImageBytes(W, H): BGR, rows bottom-up
};

// Initial library parameters, in this order; thousandths are used as value x 0.001.
struct tagSellIniLibParameter {
    std::int32_t cmpQualityLevel;  // low byte used
    std::int32_t cifYTarget;
    std::int32_t unused3;
    std::int32_t unused4;
    std::int32_t vgaYTarget;
    std::int32_t aeWindowNumerator;
    std::int32_t aeWindowDenominator;
    std::int32_t awbQIGain;    // thousandths
    std::int32_t awbQIAngle;   // degrees
    std::int32_t awbIMax;      // + 128
    std::int32_t awbIMin;      // + 128
    std::int32_t awbQMax;      // + 128
    std::int32_t awbQMin;      // + 128
    std::int32_t awbSelRatio;  // thousandths
    std::int32_t yKillerMax;   // low 16 bits
    std::int32_t awbRGainMax;  // thousandths
    std::int32_t awbRGainMin;  // thousandths
    std::int32_t awbBGainMax;  // thousandths
    std::int32_t awbBGainMin;  // thousandths
    std::int32_t awbRateCif;
    std::int32_t awbRateVga;
    std::int32_t saturation;       // thousandths
    std::int32_t hue;              // degrees
    std::int32_t colorKillerYCut;  // low 16 bits
    std::int32_t colorKillerYH;    // low 16 bits
    std::int32_t edgeThreshold;    // 0 .. 50
    std::int32_t hqEdgeGain;       // thousandths
    std::int32_t lqEdgeGain;       // thousandths
    std::int32_t gamma;            // thousandths
    std::int32_t hqFlag;           // non-zero: high-quality colour path
};
static_assert(sizeof(tagSellIniLibParameter) == 30 * 4, "thirty 32-bit members");

class CShell {
public:
    // What the frame-complete rule does with a frame of n decoded pixels.
    enum class Completion { kProcess, kFill, kDrop };
    // Largest difference between the two header sums (after scaling) that counts as consistent.
    static constexpr std::uint32_t kHeaderConsistencyLimit = 89600;

    CShell();
    ~CShell();
    CShell(const CShell&) = delete;
    CShell& operator=(const CShell&) = delete;

    // Creates every owned object that does not exist yet; false when one could not be created.
    bool ObjectNew();
    void ObjectDelete();

    // 1: `image` holds a new picture; 0: the frame was dropped.
    long Shell(tagShellInput& input, tagShellOutput& output);
    bool GetIsVLCError() const { return vlcError_ != 0; }
    bool SetCompressMode(unsigned char mode);
    long SetVideoFormat(short type);
    long SetAWBManualMode(bool manual);
    void SetRGainBGain(double r, double b);
    void SetYsumBalance(unsigned long target);
    long SetBrightness(long v);
    long SetContrastScale(long v);
    long SetHue(long v);
    long SetSatu(long v);
    long SetEdgeScale(long v);
    long SetGammaValue(long v);
    long SetAWB(long v);
    void SetIsDual_DSC_ModeActive(bool active);
    bool IniColorProcessParameter(tagSellIniLibParameter& p);
    void SetCMPQualityLevel(char q);
    void SetIsHQImageAct(bool hq);
    void SetIsRefreshDisplayBufActive(bool active) { refreshDisplay_ = active; }
    void SetIsAddFrameToDisplayBufActive(bool active) { addFrame_ = active; }
    void SetIsAutoLevelActive(bool active) { autoLevel_ = active; }
    void SetSubSampleImageFormatAndActive(short format, bool active);

    // The frame-complete rule and the frame's luminance sum from its header sums.
    static Completion FrameCompletion(bool frameFull, std::uint32_t decoded, std::uint32_t total);
    static std::uint32_t LuminanceSum(std::uint32_t aewY, std::uint32_t aeY, std::int32_t numerator,
                                      std::int32_t denominator);

    // Read-only views for callers and checks.
    unsigned long Width() const { return width_; }
    unsigned long Height() const { return height_; }
    std::uint8_t VideoFormat() const { return formatType_; }
    std::uint8_t FrameCounter() const { return frameCounter_; }
    bool AwbStarted() const { return awbStarted_; }
    bool IsHQImage() const { return hqImage_; }
    bool RefreshDisplay() const { return refreshDisplay_; }
    bool AddFrameToDisplayBuf() const { return addFrame_; }
    bool AutoLevel() const { return autoLevel_; }
    bool SubSampleActive() const { return subSample_; }
    std::uint32_t LastLuminanceSum() const { return lastY_; }
    std::uint32_t LuminanceBalanceTarget() const { return yBalanceTarget_; }
    double HQEdgeGain() const { return hqEdgeGain_; }
    double LQEdgeGain() const { return lqEdgeGain_; }
    const imagelib::CColorProcess_MMX* ColorProcess() const { return colour_.get(); }
    const imagelib::CDefect* Defect() const { return defect_.get(); }

private:
    bool Ready() const { return header_ && decompress_ && colour_ && defect_; }
    void FillMissingPixels(unsigned char* raw, std::uint32_t decoded) const;
    void WhiteBalance(tagShellInput& input, std::uint32_t luminance);
    void FullFrameWhiteBalance(tagShellInput& input);

    std::uint8_t headerSize_ = 8;
    std::uint8_t dataOffset_ = 6;
    std::unique_ptr<CFrameHeaderDecorder> header_;
    std::unique_ptr<QTR415Decompress> decompress_;
    std::unique_ptr<imagelib::CColorProcess_MMX> colour_;
    std::unique_ptr<imagelib::CDefect> defect_;
    std::uint32_t width_ = 352;
    std::uint32_t height_ = 288;
    std::uint32_t total_ = 352 * 288;
    std::uint8_t formatType_ = 3;
    bool vgaClass_ = true;
    bool subsampledCif_ = false;
    bool awbManual_ = false;
    std::uint8_t frameCounter_ = 0;
    bool awbStarted_ = false;
    bool still_ = false;
    bool defectEnabled_ = true;
    std::uint32_t yBalanceTarget_ = 7271040;
    std::uint32_t vgaYTarget_ = 7271040;
    std::uint32_t cifYTarget_ = 2423680;
    std::int32_t aeWindowNumerator_ = 62;
    std::int32_t aeWindowDenominator_ = 97;
    std::int32_t awbGateUpper_ = 6000000;
    std::int32_t awbGateLower_ = -6000000;
    std::int32_t awbRateCif_ = 20;
    std::int32_t awbRateVga_ = 120;
    double hqEdgeGain_ = imagelib::_Lib_Default_HQEdgeGain;
    double lqEdgeGain_ = imagelib::_Lib_Default_LQEdgeGain;
    bool hqImage_ = false;
    std::uint8_t vlcError_ = 0;
    bool refreshDisplay_ = true;
    bool addFrame_ = false;
    bool autoLevel_ = false;
    bool subSample_ = false;
    std::uint32_t lastY_ = 0;
};
