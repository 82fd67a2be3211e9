// The reset request handler and the power hooks of the adapter entry: how the USB device meets resets and D3.
#include "../request/device_hooks.h"
#include "driver/device_extension.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/srb_extension.h"
#include "driver/usbdev.h"

ULONG HwReset(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    // The request's device extension is the address of the USB device's context pointer.
    auto* context = static_cast<CDeviceExtension**>(srb->HwDeviceExtension);
    CDeviceExtension* devExt = context != nullptr ? *context : nullptr;
    if (devExt == nullptr || devExt->usbdev == nullptr) return SRB_RESULT_DONE;
    devExt->resetCount += 1;
    if (devExt->resetCount > kResetLimit) {
        devExt->SetFailure(1);
    } else {
        devExt->usbdev->hwReset(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(srb->CommandData.Data)));
    }
    return SRB_RESULT_DONE;
}

void PowerReturnFromD3()
{
    USBDEV* usb = g_devExt != nullptr ? g_devExt->usbdev : nullptr;
    // A camera that was streaming is started again by the next read (g_Run).
    if (usb != nullptr && usb->cameraStarted) {
        g_Power_Sleep_Status = 2;
        usb->startFailures = 0;
    } else {
        g_Power_Sleep_Status = 0;
    }
}

void PowerEnterD3(DEVICE_POWER_STATE oldState)
{
    g_Power_Sleep_Status = 1;
    USBDEV* usb = g_devExt != nullptr ? g_devExt->usbdev : nullptr;
    if (oldState == PowerDeviceD0 && usb != nullptr && usb->buffersAllocated) usb->g_Stop();
}
