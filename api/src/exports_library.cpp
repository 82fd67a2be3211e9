// Exports of the library state: ToyCam_Init, ToyCam_Open, ToyCam_Close, ToyCam_MaxRes.
#include <algorithm>
#include <chrono>
#include <iterator>

#include "build_variant.h"
#include "device_access.h"
#include "library_state.h"
#include "messages.h"
#include "out_value.h"
#include "unplug_watch.h"
#include "user/device_connection.h"
#include "user/registry_calls.h"
#include "zvqm5053.h"

using namespace zvqm;

namespace {

// The waits run 2000 + 1000 + 1000 ms, which is 4 s for three open attempts when the host answers
// at once.
constexpr DWORD kFirstWaitMs = 2000;
constexpr DWORD kRetryWaitMs = 1000;
constexpr int kOpenAttempts = 3;
// Init's whole course, its waits included: a driver host that has stopped answering holds no step
// longer than this allows (with a host that answers, or none, the waits alone take 4 s).
constexpr std::chrono::milliseconds kInitLimit{5000};

// Asks the driver's poll to create its still-image device; failures are left to the open.
void RequestStillImageDevice()
{
    HKEY key = nullptr;
    // If the key cannot be created, no request is written, and the open attempts that follow
    // report the failure.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, still_device::kClientKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const DWORD value = still_device::kOpenRequest;
    RegSetValueExA(key, still_device::kOpenRequestValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
    RegCloseKey(key);
}

}  // namespace

extern "C" int32_t ToyCam_Init(void)
{
    LibraryLock lock;
    // A second Init returns 1 without reopening anything. After ToyCam_Close sets initialised to
    // 0, Init runs in full again.
    if (g_lib.initialised == 1) return 1;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point limit = Clock::now() + kInitLimit;
    // bound is declared before any driver step and lives until Init returns, so the one limit
    // covers every step, the waits included.
    const devproto::ReplyDeadline bound(limit);
    // The texts are loaded before anything could fail, so the open-failure message already uses a
    // replaced text.
    g_lib.text.Load(kResourceFileName, g_lib.ownModule);
    RequestStillImageDevice();
    Sleep(kFirstWaitMs);
    Clock::time_point attemptStart = Clock::now();
    HANDLE handle = OpenDevice(still_device::kName);
    for (int attempt = 1; handle == INVALID_HANDLE_VALUE && attempt < kOpenAttempts; ++attempt) {
        // An attempt that a silent host held counts toward its own wait, and no wait starts that
        // would end past the limit.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - attemptStart);
        // Example: an attempt that took 300 ms is followed by a 700 ms wait; one held for 1500 ms
        // is followed by no wait.
        const DWORD wait = spent.count() < kRetryWaitMs ? kRetryWaitMs - static_cast<DWORD>(spent.count()) : 0;
        // Example with a host that answers at once: the attempts start at 2000, 3000 and 4000 ms,
        // all before the limit at 5000 ms.
        if (Clock::now() + std::chrono::milliseconds(wait) >= limit) break;
        Sleep(wait);
        attemptStart = Clock::now();
        handle = OpenDevice(still_device::kName);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        // The device stays unset and initialised stays 0, so a later Init tries again from the
        // start.
        ShowApplicationMessage(kMsgOpenFailed);
        return 0;
    }
    // Set expects the previous handle to be retired already; ToyCam_Close does that through
    // CloseDevice.
    g_lib.device.Set(handle);
    g_lib.initialised = 1;
    // Picture resources left from an earlier session are dropped, so the next ToyCam_DualMode
    // creates them again from the colour defaults copied below.
    g_lib.pictures.Release();
    static constexpr LONG kStillColourDefaults[kStillColourValues] = {120, 1200, 0, 1600, 280, 650};
    std::copy(std::begin(kStillColourDefaults), std::end(kStillColourDefaults), g_lib.stillColour);
    // The timer id is kept so that ToyCam_Close can stop the unplug watch.
    g_lib.watchTimerId = SetTimer(nullptr, 0, kWatchPeriodMs, UnplugWatch);
    return 1;
}

extern "C" int32_t ToyCam_Open(int32_t resolution)
{
    LibraryLock lock;
    // The flag is cleared first, so even a failed Open blocks ToyCam_PC_ReadImage until
    // ToyCam_DualMode(0) starts the stream again.
    g_lib.pcStreamingStarted = 0;
    if (g_lib.connected == 0) return 0;
    // The result is ignored, so the reopen works whether or not a stream was open.
    Control(still_ioctl::kCloseStream, nullptr, 0, nullptr, 0, nullptr);
    if (!Control(still_ioctl::kAPDecompress, &g_lib.decompressInDriver, sizeof(LONG), nullptr, 0, nullptr)) return 0;
    if (!Control(still_ioctl::kCompressMode, &g_lib.compressionMode, sizeof(LONG), nullptr, 0, nullptr)) return 0;
    g_lib.exposure = 0;
    if (!Control(still_ioctl::kAE, &g_lib.exposure, sizeof(LONG), nullptr, 0, nullptr)) return 0;
    static_assert(sizeof(LONG) == still_device::kSwitchBytes && sizeof(LONG) == still_device::kResolutionIndexBytes);
    const LONG index = resolution;
    if (!Control(still_ioctl::kOpenStream, &index, sizeof index, nullptr, 0, nullptr)) return 0;
    static constexpr LONG kWidths[] = {640, 320, 160};
    static constexpr LONG kHeights[] = {480, 240, 120};
    // An index outside 0-2 is still sent and stored in resolutionIndex, but the image size keeps
    // its earlier values.
    if (resolution >= 0 && resolution <= 2) {
        g_lib.imageWidth = kWidths[resolution];
        g_lib.imageHeight = kHeights[resolution];
    }
    g_lib.resolutionIndex = resolution;
    return 1;
}

extern "C" int32_t ToyCam_Close(void)
{
    LibraryLock lock;
    // The watch timer is stopped before the device is closed, so no new watch tick starts during
    // or after the close.
    if (g_lib.watchTimerId != 0) {
        KillTimer(nullptr, g_lib.watchTimerId);
        g_lib.watchTimerId = 0;
    }
    CloseDevice();
    g_lib.pictures.Release();
    // Only initialised is reset here; connected keeps its value.
    g_lib.initialised = 0;
    return 1;
}

extern "C" int32_t ToyCam_MaxRes(int32_t* width, int32_t* height)
{
    LibraryLock lock;
    Put(width, 640);
    Put(height, 480);
    return 1;
}
