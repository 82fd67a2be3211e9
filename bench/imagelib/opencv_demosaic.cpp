// OpenCV's Bayer conversions. OpenCV names a pattern by the second row's second and third
// samples, so blue at (even x, even y) is its "RG" pattern.
#include "opencv_demosaic.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "bayer_mosaic.h"
#include "photo.h"

namespace imagelib::bench {
namespace {

// Debian's OpenCV 4.6 returns the VNG result two rows higher than the input.
constexpr int kVngRowShift = 2;

int Code(OpenCvVariant variant)
{
    switch (variant) {
    case OpenCvVariant::kBilinear: return cv::COLOR_BayerRG2BGR;
    case OpenCvVariant::kVng: return cv::COLOR_BayerRG2BGR_VNG;
    case OpenCvVariant::kEdgeAware: return cv::COLOR_BayerRG2BGR_EA;
    }
    return cv::COLOR_BayerRG2BGR;
}

}  // namespace

const char* OpenCvVariantName(OpenCvVariant variant)
{
    switch (variant) {
    case OpenCvVariant::kBilinear: return "OpenCV bilinear";
    case OpenCvVariant::kVng: return "OpenCV VNG";
    case OpenCvVariant::kEdgeAware: return "OpenCV edge-aware";
    }
    return "?";
}

struct OpenCvDemosaic::Impl {
    unsigned w, h;
    cv::Mat out;
};

OpenCvDemosaic::OpenCvDemosaic(unsigned w, unsigned h)
    : impl_(std::make_unique<Impl>(Impl{w, h, cv::Mat(static_cast<int>(h), static_cast<int>(w), CV_8UC3)}))
{
    cv::setNumThreads(1);
}

OpenCvDemosaic::~OpenCvDemosaic() = default;

void OpenCvDemosaic::Run(const std::uint8_t* mosaic, OpenCvVariant variant)
{
    const cv::Mat in(static_cast<int>(impl_->h), static_cast<int>(impl_->w), CV_8UC1,
                     const_cast<std::uint8_t*>(mosaic));
    cv::cvtColor(in, impl_->out, Code(variant));
}

RgbImage OpenCvDemosaic::Result(OpenCvVariant variant) const
{
    RgbImage image = FromTopDownBgr(impl_->out.ptr<std::uint8_t>(), impl_->w, impl_->h);
    if (variant == OpenCvVariant::kVng) {
        const std::size_t row = static_cast<std::size_t>(image.width) * 3;
        std::memmove(image.pixels.data() + kVngRowShift * row, image.pixels.data(),
                     (image.height - kVngRowShift) * row);
    }
    return image;
}

bool OpenCvDemosaic::LayoutMatches()
{
    // A flat colour survives any correct demosaic unchanged; a wrong pattern swaps red and blue.
    constexpr unsigned kSize = 32;
    RgbImage flat{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 3)};
    for (std::size_t i = 0; i < flat.pixels.size(); i += 3) {
        flat.pixels[i] = 200;
        flat.pixels[i + 1] = 100;
        flat.pixels[i + 2] = 30;
    }
    const std::vector<std::uint8_t> mosaic = ColourFilterMosaic(flat);
    OpenCvDemosaic demosaic(kSize, kSize);
    demosaic.Run(mosaic.data(), OpenCvVariant::kBilinear);
    const RgbImage result = demosaic.Result(OpenCvVariant::kBilinear);
    const std::uint8_t* centre = PixelAt(result, kSize / 2, kSize / 2);
    return centre[0] == 200 && centre[1] == 100 && centre[2] == 30 && cv::getNumThreads() == 1;
}

}  // namespace imagelib::bench
