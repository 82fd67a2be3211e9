// The registry calls of the API library (ANSI names). A process that a driver host serves uses
// the host's store through the host (see host_registry.h); keys opened there stay there. A
// process no host serves uses its own store; a host that refuses it makes the calls fail with
// ERROR_ACCESS_DENIED.
#pragma once

#include "registry/win_registry.h"
#include "user/device_file.h"

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM desired,
                     SECURITY_ATTRIBUTES* securityAttributes, HKEY* result, DWORD* disposition);
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
