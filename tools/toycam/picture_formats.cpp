// PNG and BMP files from the library's images.
#include "picture_formats.h"

#include <array>
#include <vector>

#include "bgr_image.h"
#include "png_file.h"

namespace toycam {
namespace {

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes)
{
    // Writes the lowest byte first: 54 over 4 bytes becomes 0x36 0x00 0x00 0x00.
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bool WriteBmp(std::FILE* file, int width, int height, std::span<const std::uint8_t> bgrBottomUp)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // The pixel data must be exactly width*3 bytes per row for every row, with no padding in the
    // input.
    if (width <= 0 || height <= 0 || bgrBottomUp.size() != rowBytes * height) return false;
    // Rounds the row up to a multiple of 4: a width of 5 gives 15 bytes, padded to 16.
    const std::size_t paddedRow = (rowBytes + 3) & ~std::size_t{3};
    const std::uint32_t imageBytes = static_cast<std::uint32_t>(paddedRow * height);
    // A 14-byte file header followed by a 40-byte info header, hence the pixel offset of 54 and
    // the header size of 40. Fields left zero mean no compression and no palette.
    std::array<std::uint8_t, 54> header{};
    header[0] = 'B';
    header[1] = 'M';
    PutLe(&header[2], 54 + imageBytes, 4);
    PutLe(&header[10], 54, 4);
    PutLe(&header[14], 40, 4);
    PutLe(&header[18], static_cast<std::uint32_t>(width), 4);
    PutLe(&header[22], static_cast<std::uint32_t>(height), 4);  // positive: bottom row first
    // One plane, 24 bits per pixel.
    PutLe(&header[26], 1, 2);
    PutLe(&header[28], 24, 2);
    PutLe(&header[34], imageBytes, 4);
    PutLe(&header[38], 2835, 4);  // 72 dpi
    PutLe(&header[42], 2835, 4);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return false;
    const std::uint8_t padding[3] = {};
    for (int y = 0; y < height; ++y) {
        // Input and file are both bottom row first, so rows go out in input order and only the
        // padding is added.
        if (std::fwrite(&bgrBottomUp[y * rowBytes], 1, rowBytes, file) != rowBytes) return false;
        if (std::fwrite(padding, 1, paddedRow - rowBytes, file) != paddedRow - rowBytes) return false;
    }
    return std::fflush(file) == 0;
}

bool WritePicture(std::FILE* file, PictureFormat format, int width, int height,
                  std::span<const std::uint8_t> bgrBottomUp)
{
    if (format == PictureFormat::Bmp) return WriteBmp(file, width, height, bgrBottomUp);
    std::vector<std::uint8_t> rgb;
    // PNG wants top row first in red-green-blue order, so the pixels are converted into a separate
    // buffer first.
    camcap::BottomUpBgrToTopDownRgb(bgrBottomUp, width, height, rgb);
    return tools::writePng(file, width, height, rgb);
}

}  // namespace toycam
