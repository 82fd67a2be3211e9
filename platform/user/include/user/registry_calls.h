// The registry calls of the API library (ANSI names) over the shared registry store. A process
// that reaches the driver host uses the host's store, so that both name the same keys.
#pragma once

#include <string>

#include "registry/win_registry.h"
#include "user/device_file.h"

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM desired,
                     SECURITY_ATTRIBUTES* securityAttributes, HKEY* result, DWORD* disposition);
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);

namespace devproto {
// The store the host at runtimeDir publishes, when it is safe to use: an absolute path to a
// regular file (not a link) owned by the host's user or root. Empty otherwise.
std::string HostStorePath(const std::string& runtimeDir);
}  // namespace devproto
