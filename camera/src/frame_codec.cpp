// Frame encoding step and frame header bytes.
#include "camera/frame_codec.h"

#include <algorithm>

namespace camera {

Mode9Encoder imageLibraryEncoder()
{
    return {};
}

bool encodeFrame(const Mosaic& mosaic, bool compressed, const Mode9Encoder& encoder, CodedFrame& out)
{
    if (compressed && encoder) {
        out.compressed = true;
        return encoder(mosaic, out);
    }
    out.compressed = false;
    out.data = mosaic.samples;
    out.decoded = mosaic;
    return true;
}

std::array<std::uint8_t, 6> buildHeader(std::uint8_t sequence, std::uint8_t flags, std::uint32_t aewY,
                                        std::uint32_t aeY)
{
    const auto w = static_cast<std::uint16_t>(std::min<std::uint32_t>(aewY / 128, 0xFFFF));
    const auto y = static_cast<std::uint16_t>(std::min<std::uint32_t>(aeY / 512, 0xFFFF));
    return {sequence, flags, static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(y & 0xFF), static_cast<std::uint8_t>(y >> 8)};
}

}  // namespace camera
