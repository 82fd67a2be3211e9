// The one process-wide state record of the library and its lock.
#pragma once

#include <atomic>

#include "device_handle.h"
#include "driver/still_device_contract.h"
#include "picture_resources.h"
#include "resource_text.h"
#include "user/critical_section.h"
#include "user/module_types.h"

namespace zvqm {

inline constexpr int kStillColourValues = 6;  // D001 ... D006

// Threads: every member is touched only by exports holding `lock`, except `device`, `connected`
// and `watchBusy`, which the unplug watch also changes from the timer's thread (`device` has its
// own lock, the other two are atomic), and `text`, which the watch reads while no export can
// load it (ToyCam_Init loads it before the timer starts; ToyCam_Close stops the timer first).
struct LibraryState {
    LibraryState();
    ~LibraryState();
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    CRITICAL_SECTION lock;
    DeviceHandle device;
    // Set to 0 when the camera is lost; never back to 1 while the library stays loaded.
    std::atomic<LONG> connected{1};
    LONG initialised = 0;
    UINT_PTR watchTimerId = 0;
    std::atomic<LONG> watchBusy{0};
    const LONG compressionMode = 1;     // sent with the compression-mode control
    const LONG decompressInDriver = 0;  // sent with the application-processing control
    LONG exposure = 0;                  // sent with the exposure-switch control
    LONG resolutionIndex = 0;
    LONG imageWidth = 640;
    LONG imageHeight = 480;
    LONG cameraMode = 1;
    LONG pcStreamingStarted = 0;
    LONG stillColour[kStillColourValues] = {120, 1200, 0, 1600, 280, 650};
    PictureResources pictures;
    CResourceText text;
    HINSTANCE ownModule = nullptr;
};

extern LibraryState g_lib;

// Holds the library lock for one export.
class LibraryLock {
public:
    LibraryLock() { EnterCriticalSection(&g_lib.lock); }
    ~LibraryLock() { LeaveCriticalSection(&g_lib.lock); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

}  // namespace zvqm
