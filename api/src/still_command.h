// Still-camera command packets, sent to the camera through the still-image device.
#pragma once

#include <array>

#include "user/module_types.h"

namespace zvqm {

inline constexpr BYTE kCmdEraseAll = 0x05;
inline constexpr BYTE kCmdModeInformation = 0x16;
inline constexpr BYTE kCmdPictureCount = 0x18;
inline constexpr BYTE kCmdPictureType = 0x19;
inline constexpr BYTE kCmdGetPicture = 0x1A;
inline constexpr BYTE kEchoBit = 0x80;

using CommandReply = std::array<BYTE, 6>;

// Sends command `code` with the 16-bit picture number in bytes 1-2. True when the reply came
// back whole (6 bytes) and, with `checkEcho`, its byte 0 is the command code with bit 7 set.
bool SendStillCommand(BYTE code, unsigned pictureNumber, bool checkEcho, CommandReply& reply);

}  // namespace zvqm
