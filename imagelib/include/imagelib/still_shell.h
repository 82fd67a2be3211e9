// Still-picture pipeline shell: one stored picture's decoder input in, one enhanced colour picture out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagelib/frame_header_decorder.h"
#include "imagelib/qtr415_decompress.h"
#include "imagelib/shell.h"
#include "imagelib/still_color_process.h"

class CStillShell {
public:
    CStillShell();
    ~CStillShell();
    CStillShell(const CStillShell&) = delete;
    CStillShell& operator=(const CStillShell&) = delete;

    // Creates every owned object that does not exist yet; false when one could not be created.
    bool ObjectNew();
    void ObjectDelete();

    // Decodes `length` bytes at `data` (6 leading bytes, the picture data, the 8-byte frame header)
    // and writes the picture (imagelib::OutputImageBytes(W, H), BGR, rows bottom-up) to `image`.
    // awbWork: imagelib::AwbWorkElements(W, H). A short or undecodable input still yields a picture
    // from whatever the raw image holds; 0 only when a buffer is missing.
    long Shell(unsigned long length, unsigned char* data, short* awbWork, unsigned char* image);
    // Whether the last picture's data failed to decode (too short, coding error, refused size).
    bool GetIsVLCError() const { return vlcError_; }

    // 0 640x480, 1 320x240, 2 160x120, 3 352x288, 4 176x144, 5 88x72, 6 320x240, 7 160x120,
    // 11 1280x1008; anything else is refused (0).
    long SetVideoFormat(short type);
    bool SetCompressMode(unsigned char mode);
    void SetIsDual_DSC_ModeActive(bool active);
    void SetIsHQImageAct(bool hq);
    void SetIsImageEnhanceActive(bool active) { enhance_ = active; }
    void SetAWBManualMode(bool manual) { awbManual_ = manual; }
    // The colour record of the registry (thousandths as value x 0.001; the chroma limits carry
    // offsets of 128, 128, 133 and 138).
    bool IniColorProcessParameter(tagSellIniLibParameter& p);
    // The same for a record of which only some fields were read: bit n of `fieldsRead` stands for
    // member n. A setting whose fields were all left unread keeps what the shell holds (its built-in
    // default until a record supplied it); one that shares a setter with read fields keeps its part.
    bool IniColorProcessParameter(tagSellIniLibParameter& p, std::uint32_t fieldsRead);
    static constexpr std::uint32_t kAllColorParameters = (1u << 30) - 1;
    void SetCMPQualityLevel(char q);
    void SetAWBSelRatio(double ratio);
    void SetAWBIQlimitCompareYlimit(double fraction);
    // The order is kept for callers, but pictures are written bottom-up whatever is asked: the still
    // colour type knows no other order. The second option has no effect on stills.
    void SetOutputOptions(bool bottomUp, bool secondOption);

    void SetBrightness(long v);
    void SetContrastScale(double v);
    void SetEdgeScale(double v);
    void SetGammaValue(double v);

    // Read-only views for callers and checks.
    unsigned long Width() const { return width_; }
    unsigned long Height() const { return height_; }
    short VideoFormat() const { return formatType_; }
    unsigned long PictureCounter() const { return pictureCounter_; }
    bool IsHQImage() const { return hqImage_; }
    bool IsStillCamera() const { return still_; }
    bool IsImageEnhanceActive() const { return enhance_; }
    bool OutputBottomUp() const { return bottomUp_; }
    const tagSellIniLibParameter& ColorParameters() const { return parameters_; }
    const CFrameHeaderDecorder* FrameHeader() const { return header_.get(); }
    const imagelib::CStillColorProcess* ColorProcess() const { return colour_.get(); }
    const std::vector<unsigned char>& RawImage() const { return raw_; }

private:
    bool Ready() const { return header_ && decompress_ && colour_; }

    static constexpr unsigned kDataOffset = 6;
    static constexpr unsigned kHeaderSize = 8;

    std::unique_ptr<CFrameHeaderDecorder> header_;
    std::unique_ptr<QTR415Decompress> decompress_;
    std::unique_ptr<imagelib::CStillColorProcess> colour_;
    // Raw sensor image as the decoder writes it, (W + 6) x (H + 6); kept between pictures.
    std::vector<unsigned char> raw_;
    unsigned long width_ = 640;
    unsigned long height_ = 480;
    short formatType_ = 0;
    bool still_ = true;
    bool hqImage_ = false;
    bool enhance_ = true;
    bool awbManual_ = false;
    bool bottomUp_ = true;
    unsigned long pictureCounter_ = 0;
    bool vlcError_ = false;
    int colorType_ = imagelib::CStillColorProcess::kColorTypeStill;
    double hqEdgeScale_ = imagelib::_Lib_Default_HQEdgeGain;
    double lqEdgeScale_ = imagelib::_Lib_Default_LQEdgeGain;
    // The record as last applied; the luminance targets, white-balance rates, saturation and colour
    // killer it carries have no use on stills and are only kept.
    tagSellIniLibParameter parameters_{};
};
