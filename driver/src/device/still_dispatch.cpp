// Dispatch interception: the still-image device object's requests are served here, all others go to the stream class.
#include "driver/device_extension.h"

// The stream class's own routines for the five hooked major functions, saved by Hook in
// kHookedMajor order. Route calls them for every device that is not the still-image one, and
// Unhook writes them back.
PDRIVER_DISPATCH g_Dispatch[kHookedRoutines] = {};

namespace {

// Position i here, in kStillRoutines and in each KT_ routine's Route index names the same major
// function, so all three orders must change together.
constexpr UCHAR kHookedMajor[kHookedRoutines] = {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE,
                                                 IRP_MJ_DEVICE_CONTROL};
constexpr int kMarkerWord = 2;

bool IsStillImageDevice(const DEVICE_OBJECT* device)
{
    // The size check keeps the read of the third ULONG inside the extension, so a device whose
    // extension is shorter than three ULONGs is never taken for the still-image device.
    if (device == nullptr || device->DeviceExtension == nullptr ||
        device->DeviceExtensionSize < (kMarkerWord + 1) * sizeof(ULONG)) {
        return false;
    }
    return static_cast<const ULONG*>(device->DeviceExtension)[kMarkerWord] == kStillImageMarker;
}

NTSTATUS Route(int routine, DEVICE_OBJECT* device, IRP* irp)
{
    if (!IsStillImageDevice(device)) return g_Dispatch[routine](device, irp);
    // The still-image requests themselves arrive with the still-image device.
    irp->IoStatus.Status = STATUS_NOT_IMPLEMENTED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS KT_Create(DEVICE_OBJECT* device, IRP* irp)
{
    return Route(0, device, irp);
}
NTSTATUS KT_Close(DEVICE_OBJECT* device, IRP* irp)
{
    return Route(1, device, irp);
}
NTSTATUS KT_Read(DEVICE_OBJECT* device, IRP* irp)
{
    return Route(2, device, irp);
}
NTSTATUS KT_Write(DEVICE_OBJECT* device, IRP* irp)
{
    return Route(3, device, irp);
}
NTSTATUS KT_DeviceIoControl(DEVICE_OBJECT* device, IRP* irp)
{
    return Route(4, device, irp);
}

constexpr PDRIVER_DISPATCH kStillRoutines[kHookedRoutines] = {KT_Create, KT_Close, KT_Read, KT_Write,
                                                              KT_DeviceIoControl};

}  // namespace

DRIVER_OBJECT* Hook(DRIVER_OBJECT* driverObject)
{
    // A second Hook finds KT_Create already installed and returns. This keeps g_Dispatch from ever
    // recording the KT_ routines themselves, which would make Route call itself.
    if (driverObject == nullptr || driverObject->MajorFunction[IRP_MJ_CREATE] == KT_Create) return driverObject;
    for (int i = 0; i < kHookedRoutines; ++i) {
        g_Dispatch[i] = driverObject->MajorFunction[kHookedMajor[i]];
        driverObject->MajorFunction[kHookedMajor[i]] = kStillRoutines[i];
    }
    return driverObject;
}

DRIVER_OBJECT* Unhook(DRIVER_OBJECT* driverObject)
{
    // Only a hooked object is restored, since g_Dispatch holds nulls until the first Hook.
    if (driverObject == nullptr || driverObject->MajorFunction[IRP_MJ_CREATE] != KT_Create) return driverObject;
    for (int i = 0; i < kHookedRoutines; ++i) driverObject->MajorFunction[kHookedMajor[i]] = g_Dispatch[i];
    return driverObject;
}
