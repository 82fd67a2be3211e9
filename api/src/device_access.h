// The library's I/O on the still-image device: open, I/O controls, reads, close, and what
// happens when the camera is lost.
#pragma once

#include "user/device_file.h"

namespace zvqm {

// I/O control codes of the still-image device.
inline constexpr DWORD IOCTL_OPEN_STREAM = 0x220000;
inline constexpr DWORD IOCTL_CLOSE_STREAM = 0x220004;
inline constexpr DWORD IOCTL_START = 0x220008;
inline constexpr DWORD IOCTL_DSC_MODE = 0x22000C;
inline constexpr DWORD IOCTL_COMPRESS_MODE = 0x220010;
inline constexpr DWORD IOCTL_AP_DECOMPRESS = 0x220014;
inline constexpr DWORD IOCTL_COM_BUFFER_WRITE = 0x220028;
inline constexpr DWORD IOCTL_COLOR_SETTING = 0x22002C;
inline constexpr DWORD IOCTL_AE = 0x220030;
inline constexpr DWORD IOCTL_COLOR_DEFAULT = 0x220038;
inline constexpr DWORD IOCTL_GET_FW_VERSION = 0x22003C;

// Reads ask for at most this many bytes each.
inline constexpr DWORD kMaxReadBytes = 131072;

// Opens "\\.\" + name for reading and writing; INVALID_HANDLE_VALUE when it fails.
HANDLE OpenDevice(const char* name);
// One synchronous I/O control on the current device handle; the platform's success flag.
// *bytesReturned is 0 when the control fails.
BOOL Control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD* bytesReturned);
// One synchronous read on the current handle; *count is the request on entry, the bytes read after.
BOOL Read(void* buffer, DWORD* count);
// Sends the close-stream control on the current handle (result ignored) and closes it.
void CloseDevice();
// The camera is gone: when there was a handle, it is closed without any I/O control,
// connected = 0 and the I/O-error message is shown. Without a handle nothing changes.
void ConnectionLost();
// A live read failed with `error` (the last error right after the read): the connection-lost
// procedure, except that the earlier build answers a working-set quota error with the help page
// and the insufficient-resources message instead of the I/O-error message.
void LiveReadLost(DWORD error);

// Reads `total` bytes into target in reads of at most kMaxReadBytes; fails after
// total / kMaxReadBytes + 3 reads. Short and empty reads are simply continued.
bool ReadingLoop(BYTE* target, DWORD total);

}  // namespace zvqm
