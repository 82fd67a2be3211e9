// The still-picture pipeline: the image library's CStillShell, configured as this build of the
// library configures it (the earlier build sets no gamma, no white-balance parameters and no
// enhancement pass).
#include "still_pipeline.h"

#include <cstring>
#include <new>

#include "build_variant.h"
#include "imagelib/still_shell.h"

namespace zvqm {

// Keeps the shell behind the header's opaque Parts, so users of StillPipeline need not include the
// image library.
struct StillPipeline::Parts {
    CStillShell shell;
};

StillPipeline::StillPipeline() = default;
StillPipeline::~StillPipeline() = default;

bool StillPipeline::Create(const LONG (&colourRecord)[kColourRecordFields], std::uint32_t fieldsRead)
{
    // The colour record is copied bytewise into the shell's parameter set below, so their sizes
    // must match exactly.
    static_assert(sizeof(tagSellIniLibParameter) == sizeof colourRecord, "the record is the shell's parameter set");
    try {
        parts_.reset(new Parts);
    } catch (const std::bad_alloc&) {
        parts_.reset();
        return false;
    }
    CStillShell& shell = parts_->shell;
    // On any failure parts_ is left empty; PictureResources::Create then deletes the pipeline, so
    // no setter is reached with empty parts.
    if (!shell.ObjectNew()) {
        parts_.reset();
        return false;
    }
    // Gamma, the parameter set, the dual-mode flag and the white-balance limits are applied once
    // here, while DecodeStoredData sets format, compression mode, brightness, contrast, edge scale
    // and gamma again before each decode.
    if (kStillEnhancement) shell.SetGammaValue(kStillGamma);
    tagSellIniLibParameter parameters;
    std::memcpy(&parameters, colourRecord, sizeof parameters);
    shell.IniColorProcessParameter(parameters, fieldsRead);
    shell.SetIsDual_DSC_ModeActive(true);
    shell.SetIsImageEnhanceActive(kStillEnhancement);
    if (kStillEnhancement) {
        shell.SetAWBSelRatio(kStillWhiteBalanceSelRatio);
        shell.SetAWBIQlimitCompareYlimit(kStillWhiteBalanceMinFraction);
    }
    return true;
}

void StillPipeline::SetOutputOrder(bool bottomUp, bool secondOption)
{
    parts_->shell.SetOutputOptions(bottomUp, secondOption);
}

bool StillPipeline::SetVideoFormat(int format)
{
    // The format is checked before the narrowing cast, so format 3 returns false without reaching
    // the shell, which reports success as 1.
    return format >= 0 && format <= 2 && parts_->shell.SetVideoFormat(static_cast<short>(format)) == 1;
}

bool StillPipeline::SetCompressMode(BYTE mode)
{
    return parts_->shell.SetCompressMode(mode);
}

void StillPipeline::SetBrightness(int brightness)
{
    parts_->shell.SetBrightness(brightness);
}

void StillPipeline::SetContrast(double contrast)
{
    parts_->shell.SetContrastScale(contrast);
}

void StillPipeline::SetEdgeScale(double edgeScale)
{
    parts_->shell.SetEdgeScale(edgeScale);
}

void StillPipeline::SetGamma(double gamma)
{
    parts_->shell.SetGammaValue(gamma);
}

bool StillPipeline::Run(unsigned long length, BYTE* input, BYTE* whiteBalanceScratch, BYTE*, BYTE* image)
{
    // The scratch (kWhiteBalanceScratchBytes) holds the cells of a 640 x 480 picture as 16-bit values.
    static_assert(kWhiteBalanceScratchBytes >= imagelib::AwbWorkElements(640, 480) * sizeof(short));
    // The shell writes the image whatever the data; the decode error is read back afterwards, so a
    // false return still leaves the image written.
    parts_->shell.Shell(length, input, reinterpret_cast<short*>(whiteBalanceScratch), image);
    return !parts_->shell.GetIsVLCError();
}

const BYTE* StillPipeline::RawImage() const
{
    return parts_->shell.RawImage().data();
}

int StillPipeline::Width() const
{
    return static_cast<int>(parts_->shell.Width());
}

int StillPipeline::Height() const
{
    return static_cast<int>(parts_->shell.Height());
}

}  // namespace zvqm
