// Driver-wide state shared by the request entry, the lifecycle and the still-image side.
#pragma once

#include <atomic>
#include <cstddef>

#include "kernel/io.h"
#include "kernel/stream_class.h"
#include "kernel/types.h"

class SM;
class CDeviceExtension;
class StillImageDevice;

// Driver state: one bit at a time.
constexpr ULONG kStateNoDevice = 0x01;
constexpr ULONG kStateLoaded = 0x02;
constexpr ULONG kStateInitialized = 0x04;
constexpr ULONG kStateStreamOpen = 0x08;
constexpr ULONG kStateStillOpen = 0x10;
constexpr ULONG kStateStillStreamOpen = 0x20;

extern ULONG g_state;
// Set on the first adapter request and cleared by Unload, both on the stream class's thread while
// nothing else runs; the completion routines that read it are idle by then.
extern SM* g_sm;
// g_sm as the completion routines and the stream entries read it, beside the writes of the first
// adapter request and of Unload.
inline SM* CurrentSerializer()
{
    return std::atomic_ref<SM*>(g_sm).load();
}
extern CDeviceExtension* g_devExt;
extern StillImageDevice* g_sid;
extern DRIVER_OBJECT* g_DriverObject;
extern ULONG g_DeviceInUse;
// Written by the power request and the run path on the worker, read by the completion routines
// and the frame reader.
extern std::atomic<ULONG> g_Power_Sleep_Status;
extern ULONG g_HWError;
extern UCHAR usDevCount;
extern UCHAR pDevObjArray[1];
extern UCHAR usIndex;
extern UCHAR ucDevNumber;
extern ULONG g_StopStiCommand;
extern LONG bStiIOCount;
extern LONG bStiCreateCount;

// The stream class's device extension of the adapter (DeviceExtensionSize bytes).
struct AdapterDeviceExtension {
    CDeviceExtension* devExt;       // set by the initialize handler
    SM* sm;                         // set on the first adapter request
    DEVICE_POWER_STATE powerState;  // current device power state, D0 after initialize
};
constexpr ULONG kAdapterDeviceExtensionSize = 32;
static_assert(sizeof(AdapterDeviceExtension) <= kAdapterDeviceExtensionSize);
// Handlers of every request find the device context in the extension's first word.
static_assert(offsetof(AdapterDeviceExtension, devExt) == 0);

// Driver load and the release of everything at the end of an uninitialize.
void Load();
void Unload();
