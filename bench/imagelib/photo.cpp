// JPEG loading with DCT-domain scaling (libjpeg-turbo), PNG saving (libpng), cropping.
#include "photo.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace imagelib::bench {
namespace {

// The test is case-sensitive, so a file ending in .JPG falls through to the PNG loader in
// LoadPhoto.
bool EndsWith(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The whole file is read into memory, and the header is decoded for the full size. The image is
// then decoded straight to 1/scale of that size as packed RGB. An empty file, an unreadable header
// or a failed decode gives an empty image.
RgbImage LoadJpeg(const std::string& path, unsigned scale)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return {};
    // The deleter, tjDestroy, releases the decompressor on every return path.
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (!handle ||
        tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &w, &h, &subsampling, &colourspace) != 0)
        return {};
    // TJSCALED rounds up, so a 1001-pixel width at scale 2 becomes 501.
    const tjscalingfactor factor{1, static_cast<int>(scale)};
    RgbImage image;
    image.width = static_cast<unsigned>(TJSCALED(w, factor));
    image.height = static_cast<unsigned>(TJSCALED(h, factor));
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    // Pitch 0 makes the decoder write tightly packed rows, which is the RgbImage layout.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), static_cast<int>(image.width), 0,
                      static_cast<int>(image.height), TJPF_RGB, TJFLAG_ACCURATEDCT) != 0)
        return {};
    return image;
}

}  // namespace

RgbImage LoadPhoto(const std::string& path, unsigned jpegScale)
{
    if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) return LoadJpeg(path, jpegScale);
    return LoadPng(path);
}

bool SavePng(const std::string& path, const RgbImage& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

RgbImage CropCentre(const RgbImage& image, unsigned w, unsigned h)
{
    // The offsets halve the leftover. With an odd surplus, the extra column or row is left off on
    // the right or bottom, e.g. 1001 wide cropped to 1000 starts at x0 = 0.
    RgbImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    const unsigned x0 = (image.width - w) / 2, y0 = (image.height - h) / 2;
    for (unsigned y = 0; y < h; ++y)
        std::memcpy(PixelAt(out, 0, y), PixelAt(image, x0, y0 + y), static_cast<std::size_t>(w) * 3);
    return out;
}

}  // namespace imagelib::bench
