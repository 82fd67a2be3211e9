// The entries the stream class calls: driver entry, adapter requests (with the synchronous
// uninitialize), cancel/time-out, and the video stream's requests.
#include "driver/adapter.h"

#include <atomic>
#include <cstdio>

#include "device_hooks.h"
#include "driver/event_table.h"
#include "driver/globals.h"
#include "driver/sm.h"
#include "kernel/time.h"
#include "kernel/log.h"

namespace {

constexpr ULONG kHwInitializationAlignment = 3;
constexpr ULONG kReadTimeoutSeconds = 2;
constexpr LONGLONG kDrainPoll = -30000;  // 3 ms
constexpr int kIoDrainPolls = 3334;      // about 10 s for still-image requests in progress
constexpr int kCreateDrainPolls = 667;   // about 2 s for still-image opens to close

void CompleteAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status)
{
    srb->Status = status;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

KT400_SRB_EXTENSION* ExtensionOf(HW_STREAM_REQUEST_BLOCK* srb)
{
    return static_cast<KT400_SRB_EXTENSION*>(srb->SRBExtension);
}

// Polls a still-image counter down to 0 every 3 ms, at most `polls` times; true when drained.
bool Drain(const LONG* counter, int polls)
{
    LARGE_INTEGER delay;
    delay.QuadPart = kDrainPoll;
    for (int i = 0; i < polls; ++i) {
        if (InterlockedCompareExchange(const_cast<LONG*>(counter), 0, 0) <= 0) return true;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
    }
    return InterlockedCompareExchange(const_cast<LONG*>(counter), 0, 0) <= 0;
}

// First adapter request (or an initialize): claims the one device slot and creates the
// serializer. False when the request was completed here.
bool ClaimDevice(HW_STREAM_REQUEST_BLOCK* srb, AdapterDeviceExtension* extension)
{
    if (usDevCount >= 1) {
        CompleteAdapterRequest(srb, STATUS_UNSUCCESSFUL);
        return false;
    }
    if (pDevObjArray[0] != 0) return true;
    usDevCount += 1;
    std::atomic_ref<ULONG>(g_StopStiCommand).store(0);
    usIndex = ucDevNumber = 0;
    pDevObjArray[0] = 1;
    SM* sm = new SM;
    std::atomic_ref<SM*>(g_sm).store(sm);
    extension->sm = sm;
    if (sm == nullptr) {
        // Without its serializer the driver can run nothing: give the slot back and fail
        // rather than queue into a null object.
        usDevCount -= 1;
        pDevObjArray[0] = 0;
        CompleteAdapterRequest(srb, STATUS_INSUFFICIENT_RESOURCES);
        return false;
    }
    return true;
}

void Uninitialize(HW_STREAM_REQUEST_BLOCK* srb)
{
    // The shutdown record runs behind the uninitialize request (queue 2 is in order). It is not
    // on this stack: a worker stuck in a handler would still write it after this returned.
    static HW_STREAM_REQUEST_BLOCK shutdownSrb;
    static KT400_SRB_EXTENSION shutdownExt;
    shutdownSrb = HW_STREAM_REQUEST_BLOCK{};
    shutdownSrb.SizeOfThisPacket = sizeof(shutdownSrb);
    shutdownSrb.Command = SRB_PRIVATE_SHUTDOWN;
    shutdownSrb.HwDeviceExtension = srb->HwDeviceExtension;
    shutdownExt = KT400_SRB_EXTENSION{};
    shutdownExt.srb = &shutdownSrb;
    shutdownExt.flags = 0;
    std::atomic_ref<ULONG>(g_StopStiCommand).store(1);
    const bool workerFinished = g_sm->InsertEventSync(&shutdownExt, 1);
    if (!workerFinished) {
        // The worker still runs inside the device objects: nothing may be released under it.
        kernel::Log(kernel::LogLevel::Error,
                    "camdriver: uninitialize could not stop the worker; the device's memory is kept");
        g_sm->Stop_SM_Thread();
    } else if (g_state == kStateNoDevice || g_state == kStateLoaded) {
        // A device whose initialize failed never left the loaded state, so the worker refused
        // the uninitialize row; its half-built context and the worker are released all the same.
        g_sm->Stop_SM_Thread();
        // Still-image requests in progress use the objects Unload releases: without them
        // drained, keeping everything is the safe choice. Open handles only delay it.
        bool drained = Drain(&bStiIOCount, kIoDrainPolls);
        Drain(&bStiCreateCount, kCreateDrainPolls);
        if (drained) Unload();
    }
    usDevCount -= 1;
    pDevObjArray[ucDevNumber] = 0;
    CompleteAdapterRequest(srb, STATUS_SUCCESS);
}

}  // namespace

NTSTATUS SupportedOS()
{
    return STATUS_SUCCESS;
}
NTSTATUS SupportedCPU()
{
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, PVOID registryPath)
{
    NTSTATUS status = SupportedOS();
    if (!NT_SUCCESS(status)) return status;
    status = SupportedCPU();
    if (!NT_SUCCESS(status)) return status;
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = sizeof(data);
    data.HwInterrupt = nullptr;
    data.HwReceivePacket = AdapterReceivePacket;
    data.HwCancelPacket = AdapterCancelPacket;
    data.HwRequestTimeoutHandler = AdapterTimeoutPacket;
    data.DeviceExtensionSize = kAdapterDeviceExtensionSize;
    data.PerRequestExtensionSize = sizeof(KT400_SRB_EXTENSION);
    data.PerStreamExtensionSize = 0;
    data.FilterInstanceExtensionSize = 0;
    data.BusMasterDMA = FALSE;
    data.Dma24BitAddresses = FALSE;
    data.BufferAlignment = kHwInitializationAlignment;
    data.TurnOffSynchronization = TRUE;
    data.DmaBufferSize = 0;
    status = StreamClassRegisterAdapter(driverObject, registryPath, &data);
    if (!NT_SUCCESS(status)) return status;
    g_DriverObject = driverObject;
    Load();
    return STATUS_SUCCESS;
}

void AdapterReceivePacket(HW_STREAM_REQUEST_BLOCK* srb)
{
    auto* extension = static_cast<AdapterDeviceExtension*>(srb->HwDeviceExtension);
    if (CurrentSerializer() == nullptr && srb->Command == SRB_CLOSE_STREAM) {
        CompleteAdapterRequest(srb, STATUS_SUCCESS);
        return;
    }
    if (CurrentSerializer() == nullptr || srb->Command == SRB_INITIALIZE_DEVICE) {
        if (!ClaimDevice(srb, extension)) return;
    }
    if (extension->sm != CurrentSerializer()) {
        CompleteAdapterRequest(srb, STATUS_SUCCESS);
        return;
    }
    if (CurrentSerializer() == nullptr) {
        CompleteAdapterRequest(srb, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    KT400_SRB_EXTENSION* ext = ExtensionOf(srb);
    ext->srb = srb;
    ext->flags = srb->Command == SRB_UNINITIALIZE_DEVICE ? 0 : KT400_FLAG_ADAPTER;
    CurrentSerializer()->InsertEvent(ext, 1, 0);
    if (srb->Command == SRB_UNINITIALIZE_DEVICE) Uninitialize(srb);
}

namespace {
void QueueCancel(HW_STREAM_REQUEST_BLOCK* srb, ULONG extraFlags)
{
    if (CurrentSerializer() == nullptr) return;
    auto* cancel = static_cast<KT400_SRB_EXTENSION*>(ExAllocatePool(NonPagedPool, sizeof(KT400_SRB_EXTENSION)));
    if (cancel == nullptr) return;  // dropped: the request stays where it is
    cancel->srb = srb;
    cancel->flags = KT400_FLAG_FREE_EXTENSION | KT400_FLAG_FORCE_COMPLETE | extraFlags;
    CurrentSerializer()->InsertEvent(cancel, 1, 1);
}
}  // namespace

void AdapterCancelPacket(HW_STREAM_REQUEST_BLOCK* srb)
{
    QueueCancel(srb, KT400_FLAG_CALLER_CANCEL);
}

void AdapterTimeoutPacket(HW_STREAM_REQUEST_BLOCK* srb)
{
    QueueCancel(srb, 0);
}

namespace {
// A stream request with no serializer (after an unload) has nowhere to go.
bool RefuseWithoutSerializer(HW_STREAM_REQUEST_BLOCK* srb)
{
    if (CurrentSerializer() != nullptr) return false;
    srb->Status = STATUS_UNSUCCESSFUL;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
    return true;
}
}  // namespace

void VideoReceiveDataPacket(HW_STREAM_REQUEST_BLOCK* srb)
{
    if (RefuseWithoutSerializer(srb)) return;
    srb->TimeoutCounter = kReadTimeoutSeconds;
    srb->TimeoutOriginal = kReadTimeoutSeconds;
    KT400_SRB_EXTENSION* ext = ExtensionOf(srb);
    ext->srb = srb;
    ext->flags = KT400_FLAG_STREAM;
    CurrentSerializer()->InsertEvent(ext, 0, 0);
}

void VideoReceiveCtrlPacket(HW_STREAM_REQUEST_BLOCK* srb)
{
    if (RefuseWithoutSerializer(srb)) return;
    if (srb->Command == SRB_INDICATE_MASTER_CLOCK)
        IndicateMasterClockToDevice(srb->CommandData.MasterClockHandle != nullptr);
    KT400_SRB_EXTENSION* ext = ExtensionOf(srb);
    ext->srb = srb;
    ext->flags = KT400_FLAG_STREAM;
    CurrentSerializer()->InsertEvent(ext, 0, 0);
}
