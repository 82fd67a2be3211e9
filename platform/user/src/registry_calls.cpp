// ANSI registry calls: the store of the driver host when one is reachable, else the process's own.
#include "user/registry_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "registry/process_registry.h"
#include "user/device_connection.h"
#include "user/host_directory.h"
#include "user/socket_io.h"

namespace devproto {

std::string HostStorePath(const std::string& runtimeDir)
{
    int error = 0;
    auto connection = DeviceConnection::Connect(runtimeDir, kCaptureSocket, error);
    if (!connection) return {};
    std::vector<std::uint8_t> bytes(4096);
    Reply reply;
    if (!connection->Transact(Operation::StoreQuery, 0, {}, bytes, reply) || reply.status != 0) return {};
    const std::string path(bytes.begin(), bytes.begin() + reply.outputSize);
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
        path.find("/../") != std::string::npos || path.ends_with("/..")) {
        return {};
    }
    // Never a link, never a file the host's user (or root) does not own: a path that someone
    // else controls must not redirect this process's settings.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    if (info.st_uid != connection->peerUid() && info.st_uid != 0) return {};
    return path;
}

}  // namespace devproto

namespace {

// The runtime directory whose host's store this process took last; guarded by `g_mutex`.
std::mutex g_mutex;
std::string g_joinedDir;

// Before a key is opened: the store of the host this process reaches is the one to use. Asked once per host
// directory, so a host started later (or in another directory) is still found.
void JoinHostStore()
{
    std::string unclear;
    const std::string dir = devproto::HostDirectory({}, {}, unclear);
    std::lock_guard lock(g_mutex);
    if (dir == g_joinedDir) return;
    const std::string path = devproto::HostStorePath(dir);
    if (path.empty()) return;
    g_joinedDir = dir;
    if (camdev::ProcessRegistryStore()->path() != path) camdev::SetRegistryStorePath(path);
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result)
{
    JoinHostStore();
    return RegOpenKeyEx(key, subKey, options, desired, result);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM desired,
                     SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition)
{
    JoinHostStore();
    return RegCreateKeyEx(key, subKey, reserved, className, options, desired, nullptr, result, disposition);
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize)
{
    return RegQueryValueEx(key, valueName, reserved, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    return RegSetValueEx(key, valueName, reserved, type, data, dataSize);
}
