// USBDEV's recovery from transport errors: glitch recovery while the camera is connected, unplug handling when it is gone.
#include <atomic>

#include "driver/device_extension.h"
#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/usbdev.h"

NTSTATUS USBDEV::hwReset(ULONG kind)
{
    if (kind != kResetKindRecover && kind != kResetKindTransport) return STATUS_SUCCESS;
    ULONG portStatus = 0;
    const NTSTATUS status = hwgetPortStatus(&portStatus);
    if (NT_SUCCESS(status) && (portStatus & USBD_PORT_CONNECTED)) {
        hwapsGlitchHandle(portStatus);
    } else {
        if (kind == kResetKindTransport) devExt->SetFailure(1);
        hwcameraUnplugHandle(portStatus);
    }
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::hwapsGlitchHandle(ULONG portStatus)
{
    // Nothing was streaming: nothing to restart.
    if (!runDoneThisOpen) return STATUS_SUCCESS;
    recovering = 1;
    hwStopChannel();
    stopSO();
    NTSTATUS result = STATUS_SUCCESS;
    if (!(portStatus & USBD_PORT_ENABLED)) result = hwenablePort();
    if (videoPipeOn) {
        if (dscMode == 0 && isoVideo) {
            hwpipeAbortReset(1);
            hwpipeAbortReset(0);
        } else {
            hwpipeAbortReset_BulkRead(1);
            hwpipeAbortReset_BulkRead(0);
        }
    }
    if (audioPipeOn) {
        hwpipeAbortReset_Voc(1);
        hwpipeAbortReset_Voc(0);
    }
    if (interruptPipeOn && ioIrp != nullptr) result = ioIrp->StartIoIrps_Int();
    // With recovering set the run restarts the channel without programming the camera.
    if (dscMode == 0) Run();
    devExt->ClearFailure();
    devExt->SetFailure(0);
    if (ioIrp != nullptr) ioIrp->stopNesting = 0;
    std::atomic_ref<ULONG>(unplugged).store(0);
    return result;
}

NTSTATUS USBDEV::hwcameraUnplugHandle(ULONG)
{
    hwStopChannel();
    CDeviceExtension::WriteUSB_UnplugMessage();
    // Completion routines read the flag before they queue a reset request.
    std::atomic_ref<ULONG>(unplugged).store(1);
    std::atomic_ref<ULONG>(g_HWError).store(1);
    return STATUS_SUCCESS;
}
