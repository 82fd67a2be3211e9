// Byte layouts the camera sends: the frame start marker, the 6-byte frame header and stored-item padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera {

inline constexpr std::array<std::uint8_t, 6> kFrameMarker = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
inline constexpr std::size_t kHeaderBytes = 6;  // header bytes 0-5 as sent by the camera
inline constexpr std::size_t kStoredAlignment = 64;

namespace header_flag {
inline constexpr std::uint8_t kQuality = 0x01;  // stored pictures: data compressed in mode 9
inline constexpr std::uint8_t kFrameFull = 0x08;
inline constexpr std::uint8_t kGainApplied = 0x10;
inline constexpr std::uint8_t kExposureApplied = 0x20;
}  // namespace header_flag

inline std::size_t paddedSize(std::size_t size)
{
    return (size + kStoredAlignment - 1) / kStoredAlignment * kStoredAlignment;
}

}  // namespace camera
