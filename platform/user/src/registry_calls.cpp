// ANSI registry calls: the driver host's store (through the host) when one serves the camera this
// process reaches, else the process's own.
#include "user/registry_calls.h"

#include <mutex>

#include "user/host_directory.h"
#include "user/host_registry.h"
#include "user/socket_io.h"

namespace {

// The host whose store this process uses; guarded by `mutex`.
struct HostChoice {
    std::mutex mutex;
    std::string dir;
    std::shared_ptr<devproto::HostRegistry> host;
};

HostChoice& Choice()
{
    static HostChoice choice;
    return choice;
}

// Where HKEY_LOCAL_MACHINE is now: `root` the host's store, or null for the process's own when no
// host serves the camera this process reaches ($CAMDRIVER_CAMERA, else the only one). A host that
// refuses this process is an error, and so is a camera that cannot be chosen: its settings must
// not quietly go to a store no driver reads.
LONG RootSource(std::shared_ptr<devproto::HostRegistry>& root)
{
    std::string unclear;
    const std::string dir = devproto::HostDirectory({}, {}, unclear);
    if (dir.empty()) return ERROR_FILE_NOT_FOUND;
    HostChoice& choice = Choice();
    std::lock_guard lock(choice.mutex);
    if (choice.host && choice.dir == dir && choice.host->connected()) {
        root = choice.host;
        return ERROR_SUCCESS;
    }
    devproto::HostRegistry::Reach reach{};
    std::int32_t status = 0;
    root = devproto::HostRegistry::Connect(dir, reach, status);
    choice.dir = dir;
    choice.host = root;
    if (reach == devproto::HostRegistry::Reach::Refused) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result)
{
    std::shared_ptr<devproto::HostRegistry> host;
    if (key == HKEY_LOCAL_MACHINE) {
        if (const LONG error = RootSource(host); error != ERROR_SUCCESS) return error;
    }
    if (host) return RegOpenKeyExOn(std::move(host), subKey, options, desired, result);
    return RegOpenKeyEx(key, subKey, options, desired, result);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM desired,
                     SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition)
{
    std::shared_ptr<devproto::HostRegistry> host;
    if (key == HKEY_LOCAL_MACHINE) {
        if (const LONG error = RootSource(host); error != ERROR_SUCCESS) return error;
    }
    if (host) return RegCreateKeyExOn(std::move(host), subKey, options, desired, result, disposition);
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
