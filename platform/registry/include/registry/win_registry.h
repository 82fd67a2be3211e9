// User-mode registry calls (HKEY_LOCAL_MACHINE keys) over the same store as the driver's:
// HKEY_LOCAL_MACHINE "SOFTWARE\X" is the key the driver names "\Registry\MACHINE\SOFTWARE\X".
#pragma once

#include <cstdint>
#include <memory>

#include "registry/registry_key_source.h"
#include "registry/registry_value_types.h"

using LONG = std::int32_t;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using REGSAM = DWORD;

struct HKEY__;
using HKEY = HKEY__*;

// The one predefined root key served.
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_TIMEOUT = 1460;
inline constexpr LONG ERROR_GEN_FAILURE = 31;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// An open key stays on the store it was opened on, also when the process switches stores.

// Opens an existing key below key (HKEY_LOCAL_MACHINE or an open key); subKey may be null or
// empty for key itself. The handle allows what desired asks: KEY_QUERY_VALUE to read values,
// KEY_SET_VALUE to write them. ERROR_FILE_NOT_FOUND when the key does not exist.
LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);

// Opens the key, creating it and its missing ancestors first; *disposition (optional) tells
// which. Keys are always non-volatile. className and securityAttributes are accepted for the
// full signature and not used.
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM desired,
                    const void* securityAttributes, HKEY* result, DWORD* disposition);

// Reads a value: *type (optional) gets its type; with data null, *dataSize gets its size;
// otherwise *dataSize is the buffer size on entry and the value's size on return, and a
// buffer that is too small gives ERROR_MORE_DATA with nothing copied.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);

// Stores a value durably; a REG_DWORD value must be 4 bytes.
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);

// Closes an open key; a closed or unknown handle gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY key);

// RegOpenKeyEx and RegCreateKeyEx below HKEY_LOCAL_MACHINE of another source of keys (a driver
// host's store, reached through its socket): the key they open stays on that source and is read,
// written and closed with the calls above.
LONG RegOpenKeyExOn(std::shared_ptr<camdev::RegistryKeySource> root, const char* subKey, DWORD options, REGSAM desired,
                    HKEY* result);
LONG RegCreateKeyExOn(std::shared_ptr<camdev::RegistryKeySource> root, const char* subKey, DWORD options,
                      REGSAM desired, HKEY* result, DWORD* disposition);
