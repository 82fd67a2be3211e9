// Hot-pixel detection and correction on the raw mosaic.
#include "imagelib/defect.h"

#include <cstddef>

#include "imagelib/color_process_mmx.h"
#include "pixel_kernels.h"

namespace imagelib {

// Every detector starts on the process-wide default kernel set at 352 x 288 with the normal-light
// thresholds (ring 50, neighbour 80), so Img_Defect can run before any setter is called.
CDefect::CDefect() : kernels_(&DefaultKernels())
{
    SetRes(352, 288);
    SetIsLowLightCndActive(false);
}

// A zero size or a width above kMaxWidth is rejected and the previous geometry is kept. The stride
// adds kRawBorder on both sides, and doubleStride_ is the step to the row two rows away.
bool CDefect::SetRes(unsigned short w, unsigned short h)
{
    if (w == 0 || h == 0 || w > kMaxWidth) return false;
    width_ = w;
    height_ = h;
    stride_ = static_cast<unsigned short>(w + 2 * kRawBorder);
    doubleStride_ = static_cast<unsigned short>(2 * stride_);
    return true;
}

void CDefect::SetIsLowLightCndActive(bool active)
{
    lowLight_ = active;
    // Low light lowers both thresholds passed to defectRow to 18, so weaker outliers are reported.
    ringThreshold_ = active ? 18 : 50;
    neighbourThreshold_ = active ? 18 : 80;
}

bool CDefect::SelectKernelSet(const char* name)
{
    // A null or unknown name leaves the current kernel set in place and returns false.
    const PixelKernelSet* set = FindKernels(name);
    if (set == nullptr) return false;
    kernels_ = set;
    return true;
}

const char* CDefect::KernelSetName() const
{
    return kernels_->name;
}

void CDefect::Img_Defect(unsigned char* raw)
{
    defectCount_ = 0;
    const int w = width_, h = height_;
    // Detection reads only samples as decoded: corrections wait until the whole image is scanned.
    for (int y = 2; y <= h - 3; ++y) {
        // Rows 2 ... h-3 and columns from 2 to w-2 keep a two-sample margin, so the ring at
        // distance 2 stays inside the image. The row's parity tells the kernel which colour phase
        // it is on.
        const unsigned char* row = raw + static_cast<std::ptrdiff_t>(y + kRawBorder) * stride_ + kRawBorder;
        const int found =
            kernels_->defectRow(row, stride_, 2, w - 2, (y & 1) != 0, ringThreshold_, neighbourThreshold_, rowHits_);
        // Hits past kListCapacity are dropped, so at most kListCapacity samples are corrected per
        // image.
        for (int i = 0; i < found && defectCount_ < kListCapacity; ++i)
            list_[defectCount_++] = Position{rowHits_[i], static_cast<std::uint16_t>(y)};
    }
    const std::ptrdiff_t st2 = doubleStride_;
    for (std::uint32_t i = 0; i < defectCount_; ++i) {
        unsigned char* s =
            raw + static_cast<std::ptrdiff_t>(list_[i].y + kRawBorder) * stride_ + list_[i].x + kRawBorder;
        // The sample is replaced by the mean (rounded down) of the eight samples two rows or
        // columns away, at most 8 * 255 = 2040 >> 3 = 255. Corrections are made in place, so a
        // later one next to an earlier one reads the corrected value.
        const int sum = s[-st2 - 2] + s[-st2] + s[-st2 + 2] + s[-2] + s[2] + s[st2 - 2] + s[st2] + s[st2 + 2];
        *s = static_cast<unsigned char>(sum >> 3);
    }
}

}  // namespace imagelib
