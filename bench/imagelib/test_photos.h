// Where the fetched ground-truth photographs are and which of them the programs use.
#pragma once

#include <string>
#include <vector>

#include "photo.h"

namespace imagelib::bench {

struct PhotoSource {
    std::string name;
    std::string path;    // relative to the extracted package tree
    unsigned jpegScale;  // DCT-domain down-scaling of a JPEG (1 for PNG)
};

// The root the setup extracts the packages into (CAMDEV_IMAGE_CACHE overrides the built-in one).
std::string PhotoRoot();
// Colour photographs: python3-skimage's data images and plasma-workspace-wallpapers' photographs.
const std::vector<PhotoSource>& QualityPhotos();
// A natural 640 x 480 frame for the speed measurements; empty when the photographs are missing.
RgbImage LoadVgaFrame();

}  // namespace imagelib::bench
