// Builds the 8-byte frame header the camera sends behind each frame.
#pragma once

#include <array>
#include <cstdint>

#include "imagelib/frame_header_layout.h"

namespace imagelib {

struct FrameHeaderFields {
    bool frameFull = false;  // FF_FULL: a short frame may be completed by the host
    bool agFlag = false;     // AG_FLAG
    bool aeFlag = false;     // AE_FLAG
    std::uint32_t aewY = 0;  // luminance sum; carried as aewY / 128
    std::uint32_t aeY = 0;   // luminance sum; carried as aeY / 512
};

// Sums too large for their 16-bit field saturate at 0xFFFF; bytes 0, 6 and 7 are zero.
std::array<std::uint8_t, frame_header::kSize> BuildFrameHeader(const FrameHeaderFields& fields);

}  // namespace imagelib
