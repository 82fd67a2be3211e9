// The library's I/O on the still-image device.
#include "device_access.h"

#include <algorithm>
#include <cstdio>

#include "build_variant.h"
#include "library_state.h"
#include "messages.h"
#include "user/shell.h"

namespace zvqm {
namespace {

constexpr UINT kMaxPath = 260;  // the platform's longest path

}  // namespace

HANDLE OpenDevice(const char* name)
{
    char path[64];
    std::snprintf(path, sizeof path, "\\\\.\\%s", name);
    // OPEN_EXISTING creates nothing when the driver has not made the device yet. Flags of 0 open
    // it for synchronous I/O, which Control and Read need because they pass no OVERLAPPED.
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

BOOL Control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize, DWORD* bytesReturned)
{
    DWORD returned = 0;
    // The Use pins the handle for the length of this control. If the unplug watch retires it
    // meanwhile, the close waits until this Use is destroyed.
    DeviceHandle::Use use(g_lib.device);
    BOOL ok = 0;
    // Without a handle, ok stays 0 and returned stays 0, so the caller sees a failure with no
    // bytes.
    if (use.handle() != INVALID_HANDLE_VALUE) {
        ok = DeviceIoControl(use.handle(), code, input, inputSize, output, outputSize, &returned, nullptr);
    }
    // Never believe a count beyond the output buffer.
    if (!ok || returned > outputSize) returned = ok ? outputSize : 0;
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return ok;
}

BOOL Read(void* buffer, DWORD* count)
{
    // The request is saved before *count is zeroed, so a call without a handle reports 0 bytes
    // read.
    const DWORD wanted = *count;
    *count = 0;
    DeviceHandle::Use use(g_lib.device);
    if (use.handle() == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    const BOOL ok = ReadFile(use.handle(), buffer, wanted, &got, nullptr);
    *count = std::min(got, wanted);
    return ok;
}

void CloseDevice()
{
    if (!g_lib.device.Valid()) return;
    // The close-stream control goes out before Retire, because Control only works on the current
    // handle and Retire leaves none.
    Control(still_ioctl::kCloseStream, nullptr, 0, nullptr, 0, nullptr);
    g_lib.device.Retire();
}

void ConnectionLost()
{
    // Without an open device (before ToyCam_Init, after ToyCam_Close) nothing was lost: the call
    // fails, and the camera is not marked gone for the rest of the process.
    if (!g_lib.device.Retire()) return;
    // With connected at 0, the exports that check it (ToyCam_Open, ToyCam_DualMode and the still
    // readers) return 0 at once.
    g_lib.connected = 0;
    ShowIoErrorMessage();
}

void LiveReadLost(DWORD error)
{
    // Only the earlier build, and only for a working-set quota error, takes the help-page path;
    // every other case is the ordinary loss.
    if (!kQuotaHelpPage || error != static_cast<DWORD>(ERROR_WORKING_SET_QUOTA)) {
        ConnectionLost();
        return;
    }
    // The same Retire guard as in ConnectionLost: only the caller that finds a valid handle
    // reports the loss.
    if (!g_lib.device.Retire()) return;
    g_lib.connected = 0;
    char folder[kMaxPath] = {};
    const UINT length = GetWindowsDirectoryA(folder, sizeof folder);
    // GetWindowsDirectoryA returns the size it needs when the buffer is too small, so such a
    // length skips the page, but the message is still shown.
    if (length > 0 && length < sizeof folder) {
        char page[kMaxPath + 64];
        std::snprintf(page, sizeof page, "file://%s/twain_32/zvqm505/readme.htm", folder);
        ShellExecuteA(nullptr, "open", page, nullptr, nullptr, SW_SHOWNORMAL);
    }
    ShowApplicationMessage(kMsgInsufficientResources);
}

bool ReadingLoop(BYTE* target, DWORD total)
{
    // Example: total = 10 × kMaxReadBytes allows 13 reads, which is 10 full reads plus 3 short or
    // empty ones.
    const DWORD budget = total / still_device::kMaxReadBytes + 3;
    DWORD reads = 0;
    DWORD remaining = total;
    while (remaining > 0) {
        if (reads == budget) return false;
        DWORD count = std::min(remaining, still_device::kMaxReadBytes);
        // The result is ignored because a failed read leaves count at 0. Remaining does not
        // change, so only the budget ends a loop on a dead device.
        Read(target, &count);
        ++reads;
        target += count;
        remaining -= count;
    }
    return true;
}

}  // namespace zvqm
