// Still-picture pipeline shell: frame header, decompression, full white balance, colour, enhancement.
#include "imagelib/still_shell.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

namespace {

// Maps a video format type to its picture size for SetVideoFormat.
struct FormatRow {
    short type;
    std::uint32_t width, height;
};
// Types 1 and 6, and 2 and 7, share a size. Types absent here, such as 8, are refused.
constexpr FormatRow kFormats[] = {
    {0, 640, 480}, {1, 320, 240}, {2, 160, 120}, {3, 352, 288},    {4, 176, 144},
    {5, 88, 72},   {6, 320, 240}, {7, 160, 120}, {11, 1280, 1008},
};

}  // namespace

// ObjectNew's result is dropped. Shell and SetVideoFormat check Ready() themselves.
CStillShell::CStillShell()
{
    ObjectNew();
}

CStillShell::~CStillShell()
{
    ObjectDelete();
}

// Creates only the parts still missing, with non-throwing allocation, so calling it again retries
// after a failed allocation. New parts get the current size and still mode, and the raw image is
// resized on every call.
bool CStillShell::ObjectNew()
{
    if (!header_) header_.reset(new (std::nothrow) CFrameHeaderDecorder);
    if (!decompress_) {
        decompress_.reset(new (std::nothrow) QTR415Decompress);
        if (decompress_) {
            decompress_->SetRes(static_cast<unsigned short>(width_), static_cast<unsigned short>(height_));
            decompress_->SetIsDual_DSC_ModeActive(still_);
        }
    }
    if (!colour_) {
        colour_.reset(new (std::nothrow) imagelib::CStillColorProcess);
        if (colour_) colour_->SetRes(width_, height_);
    }
    raw_.resize(imagelib::RawImageBytes(static_cast<unsigned>(width_), static_cast<unsigned>(height_)));
    return Ready();
}

// Releases the parts in the reverse of their creation order.
void CStillShell::ObjectDelete()
{
    colour_.reset();
    decompress_.reset();
    header_.reset();
}

// Returns 0 without changing state when the object is not ready or any required pointer is null,
// and 1 otherwise. The frame header is the last kHeaderSize bytes. The compressed data starts at
// kDataOffset and excludes that header.
long CStillShell::Shell(unsigned long length, unsigned char* data, short* awbWork, unsigned char* image)
{
    if (!Ready() || (data == nullptr && length != 0) || awbWork == nullptr || image == nullptr) return 0;
    // The counter advances even when no data is decompressed.
    ++pictureCounter_;
    // A colour type other than still is refused, which keeps the previous edge threshold.
    colour_->SetColorType(colorType_);
    // An input too short for a header or for any data keeps the previous header or raw image.
    if (length >= kHeaderSize) header_->FrameHeaderDecorder(data + length - kHeaderSize);
    // When the input is too short to decompress, the VLC error flag stays set.
    vlcError_ = true;
    if (length >= kDataOffset + kHeaderSize) {
        decompress_->image_Decompress(data + kDataOffset, raw_.data(), length - kDataOffset - kHeaderSize, false);
        vlcError_ = decompress_->GetIsVLCError();
    }

    if (!awbManual_) {
        colour_->SetAWBRate(static_cast<unsigned short>(height_));
        colour_->SetAWBLinePos(0);
        colour_->Img_AWBCalc(raw_.data(), awbWork);
        colour_->Img_AWBCalc(raw_.data(), awbWork);
    }
    // The colour pass writes image row y to buffer row height - 1 - y.
    colour_->ColorProcess(raw_.data(), image);
    if (enhance_) colour_->Enhance(image);
    return 1;
}

long CStillShell::SetVideoFormat(short type)
{
    const FormatRow* row = nullptr;
    for (const FormatRow& f : kFormats)
        if (f.type == type) row = &f;
    // An unknown type or an unready object leaves the format, size and buffers unchanged.
    if (row == nullptr || !Ready()) return 0;
    formatType_ = type;
    width_ = row->width;
    height_ = row->height;
    decompress_->SetRes(static_cast<unsigned short>(width_), static_cast<unsigned short>(height_));
    colour_->SetRes(width_, height_);
    // Unlike ObjectNew, this zero-fills the raw image at the new size.
    raw_.assign(imagelib::RawImageBytes(row->width, row->height), 0);
    return 1;
}

bool CStillShell::SetCompressMode(unsigned char mode)
{
    return decompress_ && decompress_->SetCompressMode(mode);
}

// The flag is kept so that a decompressor created later by ObjectNew gets it as well.
void CStillShell::SetIsDual_DSC_ModeActive(bool active)
{
    still_ = active;
    if (decompress_) decompress_->SetIsDual_DSC_ModeActive(active);
}

void CStillShell::SetIsHQImageAct(bool hq)
{
    hqImage_ = hq;
    if (colour_) colour_->SetEdgeScale(hq ? hqEdgeScale_ : lqEdgeScale_);
}

// Quality levels 0, 1 and 3 select the high-quality edge scale; every other level selects the low
// one.
void CStillShell::SetCMPQualityLevel(char q)
{
    SetIsHQImageAct(q == 0 || q == 1 || q == 3);
}

bool CStillShell::IniColorProcessParameter(tagSellIniLibParameter& p)
{
    return IniColorProcessParameter(p, kAllColorParameters);
}

// Bit k of fieldsRead marks the 32-bit member at byte offset 4k; a member at offset 12 is bit 3.
// Where a setter takes several values, unread ones come from the white balance's current value, so
// only the fields read change.
bool CStillShell::IniColorProcessParameter(tagSellIniLibParameter& p, std::uint32_t fieldsRead)
{
    if (!colour_) return false;
    using P = tagSellIniLibParameter;
    // Whether the member at this offset was read.
    const auto read = [fieldsRead](std::size_t offset) {
        return (fieldsRead >> (offset / sizeof(std::int32_t)) & 1u) != 0;
    };
    const imagelib::CColorProcess_MMX& awb = colour_->WhiteBalance();

    const bool rMax = read(offsetof(P, awbRGainMax)), rMin = read(offsetof(P, awbRGainMin));
    const bool bMax = read(offsetof(P, awbBGainMax)), bMin = read(offsetof(P, awbBGainMin));
    // Gains are given in thousandths: 1500 becomes 1.5.
    if (rMax || rMin || bMax || bMin)
        colour_->SetMaxMinRBgain(
            rMax ? p.awbRGainMax * 0.001 : awb.AwbRedGainMax(), rMin ? p.awbRGainMin * 0.001 : awb.AwbRedGainMin(),
            bMax ? p.awbBGainMax * 0.001 : awb.AwbBlueGainMax(), bMin ? p.awbBGainMin * 0.001 : awb.AwbBlueGainMin());
    const bool angle = read(offsetof(P, awbQIAngle)), gain = read(offsetof(P, awbQIGain));
    if (angle || gain)
        colour_->SetAWB_QIangle_QIgain(angle ? p.awbQIAngle : awb.AwbQIAngle(),
                                       gain ? p.awbQIGain * 0.001 : awb.AwbQIGain());
    const bool iMax = read(offsetof(P, awbIMax)), iMin = read(offsetof(P, awbIMin));
    const bool qMax = read(offsetof(P, awbQMax)), qMin = read(offsetof(P, awbQMin));
    // The given values carry offsets of 128, 133 and 138, which are subtracted; for example,
    // awbIMax 200 gives 72.
    if (iMax || iMin || qMax || qMin)
        colour_->SetIMaxIMinQMaxQMin(iMax ? static_cast<short>(p.awbIMax - 128) : awb.AwbIMax(),
                                     iMin ? static_cast<short>(p.awbIMin - 128) : awb.AwbIMin(),
                                     qMax ? static_cast<short>(p.awbQMax - 133) : awb.AwbQMax(),
                                     qMin ? static_cast<short>(p.awbQMin - 138) : awb.AwbQMin());
    if (read(offsetof(P, yKillerMax))) colour_->SetYkillerMax(static_cast<short>(p.yKillerMax & 0xFFFF));
    if (read(offsetof(P, awbSelRatio))) colour_->SetSelRatio(p.awbSelRatio * 0.001);
    if (read(offsetof(P, hue))) colour_->SetHue(p.hue);
    if (read(offsetof(P, gamma))) colour_->SetGammaValue(p.gamma * 0.001);
    const bool hqGain = read(offsetof(P, hqEdgeGain)), lqGain = read(offsetof(P, lqEdgeGain));
    const bool hq = read(offsetof(P, hqFlag));
    if (hqGain) hqEdgeScale_ = p.hqEdgeGain * 0.001;
    if (lqGain) lqEdgeScale_ = p.lqEdgeGain * 0.001;
    // The edge scale is reapplied when either gain or the flag was read. An unread flag keeps the
    // current mode.
    if (hqGain || lqGain || hq) SetIsHQImageAct(hq ? p.hqFlag != 0 : hqImage_);
    // A threshold outside 0 .. 50 is not applied, but it is still copied into the kept record
    // below.
    if (read(offsetof(P, edgeThreshold)) && p.edgeThreshold >= 0 && p.edgeThreshold <= 50)
        colour_->SetEdgeThreshold(static_cast<unsigned short>(p.edgeThreshold));
    // This runs after the flag, so when both are read the quality level decides the mode.
    if (read(offsetof(P, cmpQualityLevel))) SetCMPQualityLevel(static_cast<char>(p.cmpQualityLevel & 0xFF));

    // The kept record takes every field read, the ones without a use on stills included.
    auto* kept = reinterpret_cast<unsigned char*>(&parameters_);
    const auto* given = reinterpret_cast<const unsigned char*>(&p);
    // Each read 32-bit slot is copied; unread slots keep their earlier values.
    for (std::size_t offset = 0; offset < sizeof(P); offset += sizeof(std::int32_t))
        if (read(offset)) std::memcpy(kept + offset, given + offset, sizeof(std::int32_t));
    return true;
}

void CStillShell::SetAWBSelRatio(double ratio)
{
    if (colour_) colour_->SetSelRatio(ratio);
}

void CStillShell::SetAWBIQlimitCompareYlimit(double fraction)
{
    if (colour_) colour_->SetAWBIQlimitCompareYlimit(fraction);
}

void CStillShell::SetOutputOptions(bool bottomUp, bool)
{
    bottomUp_ = bottomUp;
}

// The value is clamped to the short range: 40000 becomes 32767.
void CStillShell::SetBrightness(long v)
{
    if (colour_) colour_->SetBrightness(static_cast<short>(v < -32768 ? -32768 : v > 32767 ? 32767 : v));
}

void CStillShell::SetContrastScale(double v)
{
    if (colour_) colour_->SetContrastScale(v);
}

void CStillShell::SetEdgeScale(double v)
{
    if (colour_) colour_->SetEdgeScale(v);
}

void CStillShell::SetGammaValue(double v)
{
    if (colour_) colour_->SetGammaValue(v);
}
