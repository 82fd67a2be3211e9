// Turns a photograph into the frames the benchmark decodes: a sensor mosaic and the RGB picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagelib::bench {

struct RgbImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> pixels;  // R, G, B per pixel, rows top-down
};

// Reads a PNG as 8-bit RGB; an empty image when the file cannot be read.
RgbImage LoadPng(const std::string& path);

// Centre crop to the target aspect ratio, then bilinear resampling to width x height.
RgbImage Resample(const RgbImage& source, unsigned width, unsigned height);

// The sensor's view: blue at (even x, even y), red at (odd x, odd y), green elsewhere.
std::vector<std::uint8_t> ColourFilterMosaic(const RgbImage& image);

}  // namespace imagelib::bench
