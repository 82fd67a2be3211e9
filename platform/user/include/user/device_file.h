// Device files of the API library: "\\.\NAME" opens the driver host's device socket NAME in the
// runtime directory; I/O controls, reads and writes become requests to the driver's device.
#pragma once

#include <cstdint>

#include "registry/win_registry.h"
#include "user/module_types.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
// Accepted for the full signatures; every call here is synchronous.
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// Errors beyond the registry's.
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;
inline constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr LONG ERROR_SHARING_VIOLATION = 32;
inline constexpr LONG ERROR_BAD_COMMAND = 22;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_BUSY = 170;
inline constexpr LONG ERROR_OPERATION_ABORTED = 995;
inline constexpr LONG ERROR_IO_DEVICE = 1117;
inline constexpr LONG ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr LONG ERROR_NO_SYSTEM_RESOURCES = 1450;
inline constexpr LONG ERROR_WORKING_SET_QUOTA = 1453;

// Only OPEN_EXISTING of a "\\.\NAME" device is served. A missing device (no such socket, or no
// host serving it) gives INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND; a host that refuses
// this user gives ERROR_ACCESS_DENIED, one that is busy ERROR_TOO_MANY_OPEN_FILES, a device
// another program holds ERROR_SHARING_VIOLATION.
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Buffered I/O control: the reply's bytes (never more than outputSize) land in output.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, const void* input, DWORD inputSize, void* output,
                     DWORD outputSize, DWORD* bytesReturned, OVERLAPPED* overlapped);
// A read the host had no memory for fails with ERROR_WORKING_SET_QUOTA.
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped);
// The driver gets its close request; the handle is invalid afterwards.
BOOL CloseHandle(HANDLE object);
// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);
