// Mosaic construction, output conversion and colour PSNR.
#include "bayer_mosaic.h"

#include <cmath>
#include <cstring>

#include "imagelib/color_process_mmx.h"

namespace camdev::bench {

std::vector<std::uint8_t> MakeMosaic(const RgbImage& truth) {
  std::vector<std::uint8_t> mosaic(static_cast<std::size_t>(truth.width) * truth.height);
  for (int y = 0; y < truth.height; ++y)
    for (int x = 0; x < truth.width; ++x) {
      const int channel = ((x & 1) == 0 && (y & 1) == 0) ? 2 : ((x & 1) == 1 && (y & 1) == 1) ? 0 : 1;
      mosaic[static_cast<std::size_t>(y) * truth.width + x] = truth.pixel(x, y)[channel];
    }
  return mosaic;
}

void CopyToRaw(const std::vector<std::uint8_t>& mosaic, int w, int h, std::uint8_t* raw) {
  const std::size_t stride = w + 2 * imagelib::kRawBorder;
  for (int y = 0; y < h; ++y)
    std::memcpy(raw + (y + imagelib::kRawBorder) * stride + imagelib::kRawBorder,
                mosaic.data() + static_cast<std::size_t>(y) * w, w);
}

namespace {

RgbImage FromBgrRows(const std::uint8_t* bgr, int w, int h, bool bottomUp) {
  RgbImage out;
  out.width = w;
  out.height = h;
  out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = bgr + static_cast<std::size_t>(bottomUp ? h - 1 - y : y) * w * 3;
    for (int x = 0; x < w; ++x) {
      std::uint8_t* dst = out.pixel(x, y);
      dst[0] = src[3 * x + 2];
      dst[1] = src[3 * x + 1];
      dst[2] = src[3 * x];
    }
  }
  return out;
}

}  // namespace

RgbImage FromBottomUpBgr(const std::uint8_t* bgr, int w, int h) { return FromBgrRows(bgr, w, h, true); }
RgbImage FromTopDownBgr(const std::uint8_t* bgr, int w, int h) { return FromBgrRows(bgr, w, h, false); }

double Cpsnr(const RgbImage& truth, const RgbImage& test, int border) {
  double sum = 0;
  std::size_t count = 0;
  for (int y = border; y < truth.height - border; ++y)
    for (int x = border; x < truth.width - border; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(truth.pixel(x, y)[c]) - test.pixel(x, y)[c];
        sum += d * d;
        ++count;
      }
  const double mse = sum / static_cast<double>(count);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace camdev::bench
