// The library's I/O on the still-image device: open, I/O controls, reads, close, and what
// happens when the camera is lost.
#pragma once

#include "driver/still_device_contract.h"
#include "user/device_file.h"

namespace zvqm {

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

// Reads `total` bytes into target in reads of at most still_device::kMaxReadBytes; fails after
// total / still_device::kMaxReadBytes + 3 reads. Short and empty reads are simply continued.
bool ReadingLoop(BYTE* target, DWORD total);

}  // namespace zvqm
