// How a device of the driver's namespace becomes a socket in its host's folder: the same rule for
// the host that publishes a driver's link and for the client that opens a device file.
#pragma once

#include <string>
#include <string_view>

namespace devproto {

// The prefixes of a device's name: a driver's symbolic link, and a client's device file.
inline constexpr std::string_view kLinkPrefix = "\\DosDevices\\";
inline constexpr std::string_view kDeviceFilePrefix = "\\\\.\\";

// The socket name of `deviceName` (a link or a device file name, with its `prefix`): the name
// behind the prefix when it is one plain, harmless path component (1 to 64 letters, digits, '_',
// '-', '.', not starting with '.'); empty otherwise.
std::string DeviceSocketName(std::string_view prefix, std::string_view deviceName);

// True for the names of the host's own files in its folder (the capture socket, its lock, its
// camera file): a host publishes no device under them.
bool IsHostFileName(std::string_view name);

}  // namespace devproto
