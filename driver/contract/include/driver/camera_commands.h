// The camera controller's command channel as both ends know it: the registers of the channel, the
// command codes, and the answers that echo them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camera_command {

// Channel registers, each reached as the register address of one vendor request.
inline constexpr std::uint8_t kStatusSelector = 1;
inline constexpr std::uint8_t kCommandSelector = 2;
inline constexpr std::uint8_t kResponseSelector = 4;
// Bits of the status byte.
inline constexpr std::uint8_t kBusy = 0x01;
inline constexpr std::uint8_t kResponseReady = 0x02;
inline constexpr std::size_t kPacketBytes = 6;
inline constexpr std::size_t kResponseBytes = 4;
// A response whose byte 0 is this reports a snapshot-button press instead of an answer.
inline constexpr std::uint8_t kSnapshotAnswer = 9;
// An answer's byte 0 is its command's code with this bit set.
inline constexpr std::uint8_t kEchoBit = 0x80;

inline constexpr std::uint8_t kErasePictures = 0x05;
inline constexpr std::uint8_t kGetInfo = 0x0B;
inline constexpr std::uint8_t kDualModeSetting = 0x0C;
inline constexpr std::uint8_t kCaptureOnePicture = 0x0E;
inline constexpr std::uint8_t kSensorRegRead = 0x10;
inline constexpr std::uint8_t kSensorRegWrite = 0x11;
inline constexpr std::uint8_t kAsicRegRead = 0x12;
inline constexpr std::uint8_t kAsicRegWrite = 0x13;
inline constexpr std::uint8_t kQuitAP = 0x14;
inline constexpr std::uint8_t kSetResolution = 0x16;
inline constexpr std::uint8_t kGetPictureNum = 0x18;
inline constexpr std::uint8_t kGetPictureType = 0x19;
inline constexpr std::uint8_t kGetOnePicture = 0x1A;
inline constexpr std::uint8_t kSensor1ByteWrite = 0x1B;
inline constexpr std::uint8_t kSensor4ByteWrite = 0x1E;
inline constexpr std::uint8_t kAsic1ByteWrite = 0x20;
inline constexpr std::uint8_t kAsic4ByteWrite = 0x23;

// The byte 0 of the answer to `code`.
constexpr std::uint8_t Echo(std::uint8_t code)
{
    return static_cast<std::uint8_t>(code | kEchoBit);
}

}  // namespace camera_command
