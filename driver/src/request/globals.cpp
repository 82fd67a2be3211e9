// Driver-wide state, driver load, and the release of the serializer at unload.
#include "driver/globals.h"

#include <cstdio>

#include "device_hooks.h"
#include "driver/sm.h"
#include "kernel/log.h"

ULONG g_state = kStateNoDevice;
SM* g_sm = nullptr;
CDeviceExtension* g_devExt = nullptr;
StillImageDevice* g_sid = nullptr;
DRIVER_OBJECT* g_DriverObject = nullptr;
ULONG g_DeviceInUse = 0;
std::atomic<ULONG> g_Power_Sleep_Status{0};
ULONG g_HWError = 0;
UCHAR usDevCount = 0;
UCHAR pDevObjArray[1] = {0};
UCHAR usIndex = 0;
UCHAR ucDevNumber = 0;
ULONG g_StopStiCommand = 0;
LONG bStiIOCount = 0;
LONG bStiCreateCount = 0;

void Load()
{
    g_state = kStateLoaded;
}

void Unload()
{
    // The device objects and the serializer go only after both of its threads have ended. The
    // AE thread is stopped here too, in case the uninitialize handler did not get to run.
    if (g_sm != nullptr) {
        g_sm->Stop_SM_Thread();
        g_sm->Stop_AE_Thread();
        if (!g_sm->WaitForThreads()) {
            // A thread that does not end still uses them: keeping everything is the safe choice.
            kernel::Log(kernel::LogLevel::Error,
                        "camdriver: serializer threads did not end; the device's memory is kept");
            std::atomic_ref<SM*>(g_sm).store(nullptr);
            return;
        }
    }
    UnloadDeviceObjects();
    if (g_sm != nullptr) {
        g_sm->CompleteStranded();
        delete g_sm;
        std::atomic_ref<SM*>(g_sm).store(nullptr);
    }
}
