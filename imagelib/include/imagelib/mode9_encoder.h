// Encoder of compressed (mode 9) frames: the camera's side of the format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "imagelib/image_view.h"

namespace imagelib {

// One-dimensional DPCM: each row starts with two raw 8-bit samples; every further pixel is
// coded as the difference code whose reconstruction (from the reconstructed pixel two columns
// to the left) is closest, or as an escape when no difference comes within the escape
// threshold. Rows follow one another in one bit stream; zero bits pad the last byte.
// Holds a 64 KB choice table: build one encoder and keep it.
class Mode9Encoder {
public:
    static constexpr int kDefaultEscapeThreshold = 6;

    explicit Mode9Encoder(int escapeThreshold = kDefaultEscapeThreshold);

    // Upper bound of the encoded size of a width x height frame.
    static std::size_t MaxEncodedSize(unsigned width, unsigned height);

    // Encodes `image` into `out`; returns the bytes written, or 0 when the resolution is not
    // supported (IsSupportedResolution) or `out` is too small. When `reconstruction` is given it
    // receives the width x height pixels (stride = width) a decoder will produce.
    std::size_t Encode(const ImageView& image, std::span<std::uint8_t> out,
                       std::uint8_t* reconstruction = nullptr) const;

private:
    // Symbol byte chosen for (prediction, target), indexed prediction * 256 + target.
    std::array<std::uint8_t, 256 * 256> m_choice{};
};

}  // namespace imagelib
