// Turns a photograph into the frames the benchmark decodes: a sensor mosaic and the RGB picture.
#include "photo_frame.h"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace imagelib::bench {

// This uses libpng's simplified reader. Setting PNG_FORMAT_RGB after the header is read asks
// libpng to convert any stored format, grey or with alpha, to 8-bit RGB.
RgbImage LoadPng(const std::string& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    RgbImage image;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return image;
    png.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE reads the format just set, so the buffer is width * height * 3 bytes.
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return RgbImage{};
    }
    image.width = png.width;
    image.height = png.height;
    return image;
}

RgbImage Resample(const RgbImage& source, unsigned width, unsigned height)
{
    // Largest centred window of the target's aspect ratio.
    double cropWidth = source.width, cropHeight = source.height;
    // Aspect ratios are compared by cross-multiplying, and the wider side is trimmed. For example,
    // 1000 x 500 to 640 x 480 keeps a 666.7 x 500 window starting at x = 166.7.
    if (cropWidth * height > cropHeight * width)
        cropWidth = cropHeight * width / height;
    else
        cropHeight = cropWidth * height / width;
    const double left = (source.width - cropWidth) / 2, top = (source.height - cropHeight) / 2;

    RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (unsigned y = 0; y < height; ++y) {
        // Output pixel centres map to source centres: add 0.5, scale, then subtract 0.5. The
        // result is clamped so that samples near the edge repeat the border pixel instead of
        // reading outside.
        const double sy = std::clamp(top + (y + 0.5) * cropHeight / height - 0.5, 0.0, source.height - 1.0);
        // y1 is held at the last row, so on the bottom row the blend reads that row twice rather
        // than one past it.
        const unsigned y0 = static_cast<unsigned>(sy), y1 = std::min(y0 + 1, source.height - 1);
        const double fy = sy - y0;
        for (unsigned x = 0; x < width; ++x) {
            const double sx = std::clamp(left + (x + 0.5) * cropWidth / width - 0.5, 0.0, source.width - 1.0);
            const unsigned x0 = static_cast<unsigned>(sx), x1 = std::min(x0 + 1, source.width - 1);
            const double fx = sx - x0;
            for (unsigned c = 0; c < 3; ++c) {
                auto at = [&](unsigned px, unsigned py) {
                    return source.pixels[(std::size_t{py} * source.width + px) * 3 + c];
                };
                // This is a bilinear blend of the four neighbours weighted by the fractional
                // offsets, and it is rounded to the nearest byte below.
                const double value = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                                     fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
                out.pixels[(std::size_t{y} * width + x) * 3 + c] = static_cast<std::uint8_t>(std::lround(value));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> ColourFilterMosaic(const RgbImage& image)
{
    constexpr unsigned kRed = 0, kGreen = 1, kBlue = 2;
    std::vector<std::uint8_t> mosaic(std::size_t{image.width} * image.height);
    for (unsigned y = 0; y < image.height; ++y) {
        for (unsigned x = 0; x < image.width; ++x) {
            // For example, (0,0) is blue, (1,0) and (0,1) are green, and (1,1) is red. Each mosaic
            // byte keeps only that one channel of the RGB pixel.
            const unsigned channel = (x % 2 == 0 && y % 2 == 0) ? kBlue : (x % 2 == 1 && y % 2 == 1) ? kRed : kGreen;
            mosaic[std::size_t{y} * image.width + x] = image.pixels[(std::size_t{y} * image.width + x) * 3 + channel];
        }
    }
    return mosaic;
}

}  // namespace imagelib::bench
