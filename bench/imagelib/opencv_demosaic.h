// OpenCV's Bayer-to-BGR conversions on the camera's mosaic: the baseline for speed and quality.
#pragma once

#include <cstdint>
#include <memory>

#include "photo_frame.h"

namespace imagelib::bench {

enum class OpenCvVariant { kBilinear, kVng, kEdgeAware };
const char* OpenCvVariantName(OpenCvVariant variant);

// Keeps its output buffer between calls, so that timing sees only the conversion.
class OpenCvDemosaic {
public:
    OpenCvDemosaic(unsigned w, unsigned h);
    ~OpenCvDemosaic();
    // Converts a plain w x h mosaic (blue at even x and y) into top-down BGR.
    void Run(const std::uint8_t* mosaic, OpenCvVariant variant);
    // The last result as RGB, with the VNG rows put back where they belong.
    RgbImage Result(OpenCvVariant variant) const;
    // True when this OpenCV names the camera's layout as expected and uses one thread.
    static bool LayoutMatches();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace imagelib::bench
