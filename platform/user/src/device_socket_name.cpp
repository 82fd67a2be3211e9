// How a device name becomes a socket name.
#include "user/device_socket_name.h"

#include <algorithm>

#include "user/host_directory.h"
#include "user/socket_io.h"

namespace devproto {

// Strips `prefix` from a device name and returns the remainder as a socket name, or an empty
// string when it cannot be one. For example, with prefix "dev:", "dev:cam0" gives "cam0", while
// "dev:../x" and "dev:a/b" give "".
std::string DeviceSocketName(std::string_view prefix, std::string_view deviceName)
{
    if (!deviceName.starts_with(prefix)) return {};
    const std::string_view name = deviceName.substr(prefix.size());
    // Rejecting a leading '.' rules out ".", ".." and hidden names. With no '/' allowed, the name
    // stays inside the host directory.
    if (name.empty() || name.size() > 64 || name[0] == '.') return {};
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
    return plain ? std::string(name) : std::string();
}

// Names of the host's own files in its directory, so callers can keep device names from colliding
// with them.
bool IsHostFileName(std::string_view name)
{
    return name == kCaptureSocket || name == kHostLockFile || name == kCameraInfoFile;
}

}  // namespace devproto
