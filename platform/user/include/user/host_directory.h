// Which driver host a client reaches. Each host serves one camera under an instance name, its
// sockets in ROOT/NAME/ below the runtime root; clients name the camera, or take the only one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace devproto {

// The camera a client asks for when it gives no --camera.
inline constexpr const char* kCameraVariable = "CAMDRIVER_CAMERA";
// The instance name of a host that is given none.
inline constexpr const char* kDefaultInstance = "default";
// The lock file a running host holds in its directory.
inline constexpr const char* kHostLockFile = "camdriverd.lock";
// The file in a host's directory that says which camera it serves ("5a56:5053 usb 001/002").
inline constexpr const char* kCameraInfoFile = "camera";

// True for a name that can be one directory below the root: 1..64 characters of letters,
// digits, '_', '-', '.', ':' and '@', not starting with '.'.
bool ValidInstanceName(std::string_view name);

struct RunningHost {
    std::string name;
    std::string camera;  // what the host's camera file says; empty when it says nothing
};

// The hosts running under `root` (each holds its directory's lock), by name.
std::vector<RunningHost> RunningHosts(const std::string& root);

// The directory of the host to reach: ROOT/NAME for `camera` (else $CAMDRIVER_CAMERA), else the
// only running host's, else ROOT/default (whose absence the connect then reports). Empty with
// `error` set for a name that cannot be an instance, or when several hosts run and none is
// named (the message lists them). ROOT is devproto::RuntimeDirectory(explicitRoot).
std::string HostDirectory(const std::string& explicitRoot, const std::string& camera, std::string& error);

// "NAME (ids)" lines of the running hosts, for a client's --list-cameras.
std::string DescribeRunningHosts(const std::string& root);

}  // namespace devproto
