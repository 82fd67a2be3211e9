// The registry keys and values the camera library uses, and which of them a driver host carries
// out for its clients on its own store: nothing else of that store is theirs to read or change.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace devproto {

// Below HKEY_LOCAL_MACHINE.
inline constexpr const char* kCameraKey = "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";
inline constexpr const char* kCameraColourKey = "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\COLOR";
// The handshake: the library asks for the still-image device with this request value, and
// acknowledges the driver's unplug mark by writing 0 over it.
inline constexpr const char* kOpenRequestValueName = "TWAIN_Open_Status";
inline constexpr std::uint32_t kOpenRequest = 58;
inline constexpr const char* kConnectValueName = "USB_ConnectOk";
inline constexpr std::uint32_t kConnectAcknowledged = 0;

enum class RegistryAccess { CreateKey, KeyExists, Read, Write };

// True when a host serves this access of a client: `storedKey` is the stored path
// ("MACHINE\" + one of the keys above, any case); for reads a handshake value or a still-picture
// colour value of the colour key; for writes exactly the two handshake writes (32-bit values).
bool CameraRegistryAllows(RegistryAccess access, std::string_view storedKey, std::string_view name, std::uint32_t type,
                          std::span<const std::uint8_t> data);

}  // namespace devproto
