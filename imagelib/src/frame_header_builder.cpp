// Builds the 8-byte frame header the camera sends behind each frame.
#include "imagelib/frame_header_builder.h"

#include <algorithm>

namespace imagelib {

namespace {

// The sum is scaled down, saturated at 0xFFFF and stored low byte first. For example, 0x123456
// with shift 4 gives 0x12345, which is stored as 0xFFFF.
void WriteScaledSum(std::uint8_t* field, std::uint32_t sum, unsigned shift)
{
    const std::uint32_t value = std::min<std::uint32_t>(sum >> shift, 0xFFFF);
    field[0] = static_cast<std::uint8_t>(value);
    field[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::array<std::uint8_t, frame_header::kSize> BuildFrameHeader(const FrameHeaderFields& fields)
{
    // Zero-initialised, so flag bits not set below and any byte no field covers are sent as 0.
    std::array<std::uint8_t, frame_header::kSize> header{};
    header[frame_header::kFlagOffset] = static_cast<std::uint8_t>(
        (fields.frameFull ? 1U << frame_header::kFrameFullBit : 0U) |
        (fields.agFlag ? 1U << frame_header::kAgFlagBit : 0U) | (fields.aeFlag ? 1U << frame_header::kAeFlagBit : 0U));
    WriteScaledSum(header.data() + frame_header::kAewYOffset, fields.aewY, frame_header::kAewYShift);
    WriteScaledSum(header.data() + frame_header::kAeYOffset, fields.aeY, frame_header::kAeYShift);
    return header;
}

}  // namespace imagelib
