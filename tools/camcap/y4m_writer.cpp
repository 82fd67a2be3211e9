// YUV4MPEG2 writer for 4:4:4 BT.601 limited-range pictures.
#include "y4m_writer.h"

#include <numeric>

#include "bgr_image.h"
#include "ycbcr.h"

namespace camcap {
namespace {
constexpr char kFrameTag[] = "FRAME\n";
}

Y4mWriter::Y4mWriter(std::FILE* file, int width, int height, std::uint32_t rateNumerator, std::uint32_t rateDenominator)
    : file_(file), width_(width), height_(height), numerator_(rateNumerator), denominator_(rateDenominator)
{
    // Reduces the rate to lowest terms, so 30000:1000 becomes 30:1; a gcd of 0 (both zero) or 1
    // leaves it as given.
    const std::uint32_t divisor = std::gcd(numerator_, denominator_);
    if (divisor > 1) {
        numerator_ /= divisor;
        denominator_ /= divisor;
    }
}

std::string Y4mWriter::Header() const
{
    return "YUV4MPEG2 W" + std::to_string(width_) + " H" + std::to_string(height_) + " F" + std::to_string(numerator_) +
           ":" + std::to_string(denominator_) + " Ip A1:1 C444\n";
}

bool Y4mWriter::WriteFrame(std::span<const std::uint8_t> bgrBottomUp)
{
    const std::size_t expected = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * kBytesPerPixel;
    // A picture of any size other than width*height*kBytesPerPixel bytes is refused before the
    // header goes out, so a bad first picture writes nothing.
    if (file_ == nullptr || bgrBottomUp.size() != expected) return false;
    if (!headerWritten_) {
        const std::string header = Header();
        if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) return false;
        headerWritten_ = true;
    }
    // planes_ keeps the converted picture after the call, which is what RepeatFrame writes again
    // without new input.
    BottomUpBgrToPlanes444(bgrBottomUp, width_, height_, planes_);
    return WritePlanes();
}

bool Y4mWriter::RepeatFrame()
{
    // frames_ is raised only after a successful write, so zero means planes_ has never been
    // written out.
    return frames_ > 0 && WritePlanes();
}

bool Y4mWriter::WritePlanes()
{
    // The tag goes out without its terminating NUL, hence the size minus one.
    if (std::fwrite(kFrameTag, 1, sizeof(kFrameTag) - 1, file_) != sizeof(kFrameTag) - 1) return false;
    if (std::fwrite(planes_.data(), 1, planes_.size(), file_) != planes_.size()) return false;
    // Counted only after both writes succeed; a partial write leaves the count unchanged.
    ++frames_;
    return true;
}

}  // namespace camcap
