// The enlargers' chains: QVGA to VGA, then VGA to 1280x960 or 800x600.
#include "enlarge.h"

#include <algorithm>

namespace toycam {
namespace {

// The sizes the enlarger chains start from and reach.
constexpr PictureSize kQvga{320, 240};
constexpr PictureSize kVga{640, 480};
constexpr PictureSize kSxga{1280, 960};
constexpr PictureSize kSvga{800, 600};

std::size_t Bytes(PictureSize size)
{
    // Three bytes a pixel: 640x480 gives 921600.
    return static_cast<std::size_t>(size.width) * size.height * 3;
}

}  // namespace

bool ParseEnlargedSize(const std::string& text, PictureSize& size)
{
    // QVGA is not a target here; only sizes the enlargers produce, or VGA, parse.
    for (const PictureSize candidate : {kSxga, kSvga, kVga}) {
        if (text == std::to_string(candidate.width) + "x" + std::to_string(candidate.height)) {
            size = candidate;
            return true;
        }
    }
    return false;
}

bool CanEnlarge(const CameraLibrary& library, PictureSize from, PictureSize to)
{
    // Equal sizes need no enlarger at all, whatever the library has.
    if (from == to) return true;
    // QVGA goes through VGA: QVGA to 1280x960 needs EnlargesQvga and DSC_VGAtoSXGA, and QVGA to
    // VGA needs EnlargesQvga only, since VGA to VGA then holds.
    if (from == kQvga) return library.EnlargesQvga() && CanEnlarge(library, kVga, to);
    if (from != kVga) return false;
    if (to == kSxga) return library.DSC_VGAtoSXGA != nullptr;
    if (to == kSvga) return library.DSC_VGAtoSVGA != nullptr;
    return false;
}

void Enlarge(const CameraLibrary& library, std::vector<std::uint8_t>& image, PictureSize from, PictureSize to)
{
    // Each enlarger works in place and needs room for its whole result.
    image.resize(std::max(image.size(), Bytes(kSxga)));
    if (from == kQvga && to != kQvga) {
        library.DSC_QVGAtoVGA(image.data());
        from = kVga;
    }
    if (from == kVga && to == kSxga) library.DSC_VGAtoSXGA(image.data());
    if (from == kVga && to == kSvga) library.DSC_VGAtoSVGA(image.data());
    // Trims to the target: 800x600 ends at 1440000 bytes, and an equal `from` and `to` only trims.
    image.resize(Bytes(to));
}

}  // namespace toycam
