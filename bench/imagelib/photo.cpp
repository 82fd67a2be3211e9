// Loading and saving of the ground-truth photographs (libpng, libjpeg-turbo).
#include "photo.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace camdev::bench {
namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool LoadPng(const std::string& path, RgbImage* out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  if ((image.format & PNG_FORMAT_FLAG_COLOR) == 0) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

bool LoadJpeg(const std::string& path, int scale, RgbImage* out) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return false;
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  if (!handle) return false;
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &w, &h, &subsampling, &colourspace) != 0)
    return false;
  const tjscalingfactor factor{1, scale};
  out->width = TJSCALED(w, factor);
  out->height = TJSCALED(h, factor);
  out->rgb.resize(static_cast<std::size_t>(out->width) * out->height * 3);
  return tjDecompress2(handle.get(), bytes.data(), bytes.size(), out->rgb.data(), out->width, 0, out->height,
                       TJPF_RGB, TJFLAG_ACCURATEDCT) == 0;
}

}  // namespace

bool LoadPhoto(const std::string& path, int jpegScale, RgbImage* out) {
  if (EndsWith(path, ".png")) return LoadPng(path, out);
  if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) return LoadJpeg(path, jpegScale, out);
  return false;
}

bool SavePng(const std::string& path, const RgbImage& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}

RgbImage CropCentre(const RgbImage& image, int w, int h) {
  RgbImage out;
  out.width = w;
  out.height = h;
  out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  const int x0 = (image.width - w) / 2, y0 = (image.height - h) / 2;
  for (int y = 0; y < h; ++y) std::memcpy(out.pixel(0, y), image.pixel(x0, y0 + y), static_cast<std::size_t>(w) * 3);
  return out;
}

}  // namespace camdev::bench
