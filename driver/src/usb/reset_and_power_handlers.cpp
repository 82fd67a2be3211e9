// The reset request handler and the power hooks of the adapter entry: how the USB device meets resets and D3.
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

namespace {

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

}  // namespace

ULONG ChangePowerState(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    auto* extension = static_cast<AdapterDeviceExtension*>(srb->HwDeviceExtension);
    const DEVICE_POWER_STATE oldState = extension->powerState;
    const DEVICE_POWER_STATE newState = srb->CommandData.DeviceState;
    if (oldState != newState) {
        if (newState == PowerDeviceD0 && oldState == PowerDeviceD3) {
            PowerReturnFromD3();
        } else if (newState == PowerDeviceD3) {
            PowerEnterD3(oldState);
        }
        extension->powerState = newState;
    }
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}
