// Ground-truth colour photographs for benchmarks and the image-quality program: load, crop, save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camdev::bench {

// 8-bit RGB, rows top-down, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  std::uint8_t* pixel(int x, int y) { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
  const std::uint8_t* pixel(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// PNG (RGB or RGBA, 8 bit; grey images are refused) or JPEG. A JPEG is scaled down by `jpegScale`
// (1, 2, 4 or 8) inside the decoder's DCT, which averages away most of its block artefacts.
bool LoadPhoto(const std::string& path, int jpegScale, RgbImage* out);
bool SavePng(const std::string& path, const RgbImage& image);
// The centred w x h part (w, h at most the image's size).
RgbImage CropCentre(const RgbImage& image, int w, int h);

}  // namespace camdev::bench
