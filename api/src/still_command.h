// Still-camera command packets, sent to the camera through the still-image device.
#pragma once

#include <array>

#include "driver/camera_commands.h"
#include "driver/still_device_contract.h"
#include "user/module_types.h"

namespace zvqm {

// What the library asks of the camera (driver/camera_commands.h).
inline constexpr BYTE kCmdEraseAll = camera_command::kErasePictures;
inline constexpr BYTE kCmdModeInformation = camera_command::kSetResolution;
inline constexpr BYTE kCmdPictureCount = camera_command::kGetPictureNum;
inline constexpr BYTE kCmdPictureType = camera_command::kGetPictureType;
inline constexpr BYTE kCmdGetPicture = camera_command::kGetOnePicture;

using CommandReply = std::array<BYTE, still_device::kCommandPacketBytes>;

// Sends command `code` with the 16-bit picture number in bytes 1-2. True when the reply came
// back whole (6 bytes) and, with `checkEcho`, its byte 0 is the command code with bit 7 set.
bool SendStillCommand(BYTE code, unsigned pictureNumber, bool checkEcho, CommandReply& reply);

}  // namespace zvqm
