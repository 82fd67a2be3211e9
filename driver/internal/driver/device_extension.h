// The device-wide context: owns every device object of the camera, the reset counter and the failure flag.
#pragma once

#include "kernel/io.h"
#include "kernel/pool.h"
#include "kernel/stream_class.h"

class USBDEV;
class CCVStream;
class APS;
class CPropertyProcess;
class FBPROC;
class USBINFO;

class CDeviceExtension {
public:
    KERNEL_POOL_OBJECT

    // request: the initialize request; its data is the port configuration.
    explicit CDeviceExtension(HW_STREAM_REQUEST_BLOCK* request);
    ~CDeviceExtension();

    void ClearFailure() { resetCount = 0; }
    void SetFailure(int value) { failure = static_cast<ULONG>(value); }
    int GetFailure() const { return static_cast<int>(failure); }
    // The connect value = still_device::kConnectGone: the camera is gone.
    static void WriteUSB_UnplugMessage();

    DEVICE_OBJECT* usbDeviceObject;
    USBDEV* usbdev;
    CCVStream* cvstream;
    APS* aps;
    CPropertyProcess* propertyProcess;
    FBPROC* fbproc;
    USBINFO* usbinfo;
    ULONG resetCount;
    ULONG failure;
};

// The still-image dispatch interception: saves the driver object's create, close, read, write
// and device-control routines and installs the still-image routines; Unhook puts them back.
DRIVER_OBJECT* Hook(DRIVER_OBJECT* driverObject);
DRIVER_OBJECT* Unhook(DRIVER_OBJECT* driverObject);

// The saved routines, in the order create, close, read, write, device control.
constexpr int kHookedRoutines = 5;
extern PDRIVER_DISPATCH g_Dispatch[kHookedRoutines];
// Marker in the third word of the still-image device object's extension.
constexpr ULONG kStillImageMarker = 0xC1C1C1C1;
