// The initialize and uninitialize handlers and unload's release of the device objects.
#include "../request/device_hooks.h"
#include "driver/device_extension.h"
#include "driver/driver_registry.h"
#include "driver/cv_stream.h"
#include "driver/globals.h"
#include "driver/property_process.h"
#include "driver/handlers.h"
#include "driver/setting_defaults.h"
#include "driver/sm.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"

ULONG InitializeDevice(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    PORT_CONFIGURATION_INFORMATION* config = srb->CommandData.ConfigInfo;
    if (config == nullptr || config->NumberOfAccessRanges != 0 || g_sid != nullptr || g_devExt != nullptr) {
        srb->Status = STATUS_NO_SUCH_DEVICE;
        return SRB_RESULT_DONE;
    }
    // The driver stays loaded from one device to the next: the last one's removal mark (set by
    // its uninitialize or unplug) is not this camera's. Streaming is the only other place that
    // clears it, and still-camera reads start no stream: they would be refused as if it were gone.
    std::atomic_ref<ULONG>(g_HWError).store(0);
    // Nor is the last one's sleep (a device stopped while in D3): this one starts in D0. A sleep
    // mark left over would keep the snapshot poll off, drop recovery resets and make stops leave
    // the camera alone until a run programmed the camera.
    g_Power_Sleep_Status = 0;
    g_devExt = new CDeviceExtension(srb);
    auto* adapter = static_cast<AdapterDeviceExtension*>(srb->HwDeviceExtension);
    if (adapter != nullptr) {
        adapter->devExt = g_devExt;
        adapter->powerState = PowerDeviceD0;
    }
    // A context whose USB set-up failed stays until unload releases it.
    if (g_devExt == nullptr || g_devExt->usbdev == nullptr || g_devExt->usbdev->deviceReady == 0) {
        srb->Status = STATUS_NO_SUCH_DEVICE;
        return SRB_RESULT_DONE;
    }
    g_sid = new StillImageDevice(g_DriverObject, g_devExt);
    if (g_sid == nullptr) {
        delete g_sid;
        g_sid = nullptr;
        g_devExt->usbdev->deviceReady = 0;
        srb->Status = STATUS_NO_SUCH_DEVICE;
        return SRB_RESULT_DONE;
    }
    WriteDriverDword(still_device::kOpenRequestValueName, 0);
    WriteDriverDword(still_device::kConnectValueName, 0);
    WriteDriverDword(still_device::kSnapshotValueName, 0);
    config->StreamDescriptorSize = g_devExt->cvstream != nullptr ? g_devExt->cvstream->GetStreamDescriptorSize() : 0;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE | SRB_RESULT_NEW_STATE;
}

ULONG UninitializeDevice(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    CDeviceExtension::WriteUSB_UnplugMessage();
    if (g_sm != nullptr) g_sm->removalPending = 1;
    std::atomic_ref<ULONG>(g_HWError).store(1);
    CloseStream(srb, sm);
    if (g_devExt != nullptr && g_devExt->propertyProcess != nullptr) g_devExt->propertyProcess->Close();
    if (g_devExt != nullptr && g_devExt->usbdev != nullptr) g_devExt->usbdev->StopPollingTWAIN();
    if (g_sm != nullptr) g_sm->Stop_AE_Thread();
    if (sm != nullptr) sm->streamState = kStreamStateNone;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE | SRB_RESULT_NEW_STATE;
}

void UnloadDeviceObjects()
{
    // An uninitialize that never ran left the poll going: it ends before what it reads goes.
    if (g_devExt != nullptr && g_devExt->usbdev != nullptr) g_devExt->usbdev->StopPollingTWAIN();
    if (g_sid != nullptr) {
        // The poll has ended by now: the device object and its link go here.
        if (g_devExt != nullptr && g_devExt->usbdev != nullptr) g_devExt->usbdev->DeleteStillimageInterface();
        g_sid->ClearOpenFlags();
        delete g_sid;
        g_sid = nullptr;
    }
    if (g_devExt != nullptr) {
        delete g_devExt;
        g_devExt = nullptr;
    }
    ReleaseColorObject_Default();
}
