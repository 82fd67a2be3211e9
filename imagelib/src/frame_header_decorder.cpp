// Parser of the frame header.
#include "imagelib/frame_header_decorder.h"

#include "imagelib/frame_header_layout.h"

namespace fh = imagelib::frame_header;

namespace {

std::uint32_t ReadLittleEndian16(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
}

}  // namespace

void CFrameHeaderDecorder::FrameHeaderDecorder(unsigned char* header)
{
    const unsigned flags = header[fh::kFlagOffset];
    m_ffFull = (flags >> fh::kFrameFullBit) & 1U;
    m_agFlag = (flags >> fh::kAgFlagBit) & 1U;
    m_aeFlag = (flags >> fh::kAeFlagBit) & 1U;
    // The left shift undoes the builder's right shift. The low `shift` bits come back as zeros,
    // and a saturated 0xFFFF reads as 0xFFFF << shift.
    m_aewY = ReadLittleEndian16(header + fh::kAewYOffset) << fh::kAewYShift;
    m_aeY = ReadLittleEndian16(header + fh::kAeYOffset) << fh::kAeYShift;
}
