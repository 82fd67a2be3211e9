// USBDEV: creation, the channel and stream operations, streaming buffers and reset requests.
#include "driver/usbdev.h"

#include <atomic>
#include <cstring>

#include "driver/device_extension.h"
#include "driver/event_table.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/property_process.h"
#include "driver/sm.h"
#include "driver/usbinfo.h"
#include "kernel/irql.h"

USBDEV::USBDEV(CDeviceExtension* context)
{
    // Every field starts cleared; pool memory is not zeroed.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    devExt = context;
    compressionOn = 1;
    snapshotPressed = 1;
    fullInitOnRun = 1;
    isoVideo = 1;
    videoPipeOn = 1;
    isoPacketSize = 1007;
    skipFrames = 1;
    readSlot = -1;
    writeSlot = -1;
    // Set again before each channel start in StartRunningChannel.
    maxFrameBytes = kMaxFrameBytes;
    // The 640 by 480 size holds until SetPointerToAttributes copies the properties' size.
    width = 640;
    height = 480;
    std::memcpy(marker, kStartMarker, sizeof(marker));
    // Starts with no count; at most kFramesReadyLimit signals can be pending.
    KeInitializeSemaphore(&framesReady, 0, kFramesReadyLimit);
    // Creates the I/O object and the two write URBs; its status is not kept, so a failed
    // allocation shows later as a null ioIrp or write URB.
    hwStartDevice();
}

USBDEV::~USBDEV()
{
    hwStopDevice();
}

NTSTATUS USBDEV::hwStartDevice()
{
    // When this allocation fails, every ioIrp user here skips its pools and the method returns
    // STATUS_INSUFFICIENT_RESOURCES.
    ioIrp = new CIoIrp(devExt, this);
    if (ioIrp != nullptr) allocateDispatchObjects();
    // A cleared error word lets the next hwOpenChannel open the device again.
    errorWord = 0;
    allocateWriteBuf();
    return ioIrp != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS USBDEV::hwStopDevice()
{
    // The pools must be idle before they are freed: stop whatever still runs.
    if (buffersAllocated) hwStopChannel();
    // Must run before the delete, since freeing the pools goes through ioIrp.
    FreeUSBBuffer();
    delete ioIrp;
    ioIrp = nullptr;
    return STATUS_SUCCESS;
}

// Synchronization events created unsignalled; InitStream runs this again so each stream starts
// with them cleared.
void USBDEV::allocateDispatchObjects()
{
    if (ioIrp == nullptr) return;
    KeInitializeEvent(&ioIrp->videoStopped, SynchronizationEvent, FALSE);
    KeInitializeEvent(&ioIrp->interruptStopped, SynchronizationEvent, FALSE);
    KeInitializeEvent(&ioIrp->audioStopped, SynchronizationEvent, FALSE);
    KeInitializeEvent(&ioIrp->stillStopped, SynchronizationEvent, FALSE);
}

void USBDEV::SetPointerToAttributes()
{
    CPropertyProcess* properties = devExt != nullptr ? devExt->propertyProcess : nullptr;
    // Without a property process or properties, width and height keep their earlier values.
    attributes = properties != nullptr ? properties->GetPointerToProperties() : nullptr;
    if (attributes != nullptr) {
        auto* hw = static_cast<tagHwAttributes*>(attributes);
        width = hw->width;
        height = hw->height;
    }
}

NTSTATUS USBDEV::hwOpenChannel(ULONG* packetSize)
{
    *packetSize = 0;
    USBINFO* info = devExt->usbinfo;
    if (info == nullptr) return STATUS_NO_SUCH_DEVICE;
    // A nonzero error word, left by a failed or unbuilt request, skips the open and only reads the
    // bandwidth; a nonzero bandwidth then clears the word.
    if (errorWord == 0) {
        NTSTATUS status = info->Open();
        if (!NT_SUCCESS(status)) return status;
    }
    *packetSize = info->GetVideoISOReadEndpointBandwidth();
    if (*packetSize != 0) errorWord = 0;
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::hwInitChannel(ULONG)
{
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::hwCloseChannel()
{
    return devExt->usbinfo != nullptr ? devExt->usbinfo->Close() : STATUS_SUCCESS;
}

NTSTATUS USBDEV::hwStartChannel()
{
    // Until AllocateUSBBuffer has succeeded there are no pools, and both start and stop report
    // success without acting.
    if (!buffersAllocated || ioIrp == nullptr) return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    // Each started pool overwrites status, so the result is that of the last pool started in the
    // order interrupt, video, audio; StartChannelWithRetry retries on that value.
    if (interruptPipeOn) status = ioIrp->StartIoIrps_Int();
    // The video pool runs only outside still-camera mode, when dscMode is zero.
    if (videoPipeOn && dscMode == 0) status = ioIrp->StartIoIrps();
    if (audioPipeOn) status = ioIrp->StartIoIrps_Voc();
    return status;
}

NTSTATUS USBDEV::hwStopChannel()
{
    if (!buffersAllocated || ioIrp == nullptr) return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    // Only the video stop's status is returned; the interrupt pool stops last, after the exposure
    // thread.
    if (videoPipeOn && dscMode == 0) status = ioIrp->StopIoIrps();
    if (dscMode) ioIrp->StopIoIrps_DSC();
    if (audioPipeOn) ioIrp->StopIoIrps_Voc();
    if (devExt->fbproc != nullptr) devExt->fbproc->StopThreadAE();
    if (interruptPipeOn) ioIrp->StopIoIrps_Int();
    return status;
}

NTSTATUS USBDEV::hwPauseChannel()
{
    if (ioIrp != nullptr) ioIrp->PauseIoIrps();
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::OpenStream(ULONG* packetSize)
{
    // Outside the stopped state nothing is opened and packetSize keeps the value the caller passed
    // in.
    if (channelState != kChannelStopped) return STATUS_SUCCESS;
    return hwOpenChannel(packetSize);
}

NTSTATUS USBDEV::InitStream(ULONG packetSize)
{
    if (!NT_SUCCESS(hwInitChannel(packetSize))) return STATUS_IO_DEVICE_ERROR;
    allocateDispatchObjects();
    // Opens with the size SetPointerToAttributes last copied.
    if (!openSO(width, height)) return STATUS_IO_DEVICE_ERROR;
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::ShutdownStream()
{
    channelState = kChannelStopped;
    closeSO();
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::CloseStream()
{
    hwCloseChannel();
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::PreSetDataFormat()
{
    // savedStop records whether anything was stopped, so SetDataFormat restores the pools only in
    // that case.
    savedStop = ioIrp != nullptr ? static_cast<ULONG>(ioIrp->saveStateAndStop()) : 0;
    return STATUS_SUCCESS;
}

NTSTATUS USBDEV::SetDataFormat()
{
    closeSO();
    if (!openSO(width, height)) return STATUS_INSUFFICIENT_RESOURCES;
    if (savedStop && ioIrp != nullptr) ioIrp->restoreState();
    savedStop = 0;
    return STATUS_SUCCESS;
}

int USBDEV::AllocateUSBBuffer()
{
    // Allocation happens once; later calls only reset the ring, the stream attributes and the
    // working buffer.
    if (!buffersAllocated) {
        FBPROC* fbproc = devExt->fbproc;
        // On failure the parts already allocated stay; StartRunningChannel undoes them with
        // FreeUSBBuffer_Fail.
        if (fbproc != nullptr && !fbproc->InitColorObject()) return 0;
        if (ioIrp == nullptr || !openSORingBuf(kRingWidth, kRingHeight)) return 0;
        if (fbproc != nullptr && !fbproc->AllocateBuffer(640, 480)) return 0;
        if (!ioIrp->AllocateIoIrps_Int() || !ioIrp->AllocateIoIrps() || !ioIrp->AllocateIoIrps_Bulk() ||
            !ioIrp->AllocateIoIrps_Voc()) {
            return 0;
        }
        buffersAllocated = 1;
    }
    resetSORingBuf();
    resetSOStreamAttr();
    resetSOWorkingBuf();
    return 1;
}

void USBDEV::FreeUSBBuffer()
{
    // The write URBs are freed even when the pools were never allocated.
    FreeWriteBuf();
    if (buffersAllocated) FreeUSBBuffer_Fail();
}

void USBDEV::FreeUSBBuffer_Fail()
{
    closeSORingBuf();
    FBPROC* fbproc = devExt->fbproc;
    if (fbproc != nullptr) fbproc->FreeBuffer();
    if (ioIrp != nullptr) {
        ioIrp->FreeIoIrps_Int();
        ioIrp->FreeIoIrps_Bulk();
        ioIrp->FreeIoIrps();
    }
    if (fbproc != nullptr) fbproc->DeleteColorObject();
    if (ioIrp != nullptr) ioIrp->FreeIoIrps_Voc();
    // Cleared so that a later AllocateUSBBuffer builds everything again.
    buffersAllocated = 0;
}

void USBDEV::InsertHwReset(ULONG kind)
{
    // Counted for observers on other threads (diagnostics, tests).
    std::atomic_ref<ULONG>(resetRequests).fetch_add(1);
    SM* sm = CurrentSerializer();
    // The request is counted before these checks, so one dropped while sleeping, unplugged or
    // without a serializer still counts.
    if (g_Power_Sleep_Status != 0 || std::atomic_ref<ULONG>(unplugged).load() != 0 || sm == nullptr) return;
    auto* srb = static_cast<HW_STREAM_REQUEST_BLOCK*>(ExAllocatePool(NonPagedPool, sizeof(HW_STREAM_REQUEST_BLOCK)));
    auto* ext = static_cast<KT400_SRB_EXTENSION*>(ExAllocatePool(NonPagedPool, sizeof(KT400_SRB_EXTENSION)));
    if (srb == nullptr || ext == nullptr) {
        ExFreePool(srb);
        ExFreePool(ext);
        return;
    }
    std::memset(srb, 0, sizeof(*srb));
    std::memset(ext, 0, sizeof(*ext));
    srb->SizeOfThisPacket = sizeof(*srb);
    srb->Command = SRB_PRIVATE_RESET;
    // The handler finds the context in the first word of the device extension.
    srb->HwDeviceExtension = &devExt;
    // The reset kind travels as a pointer-sized integer in the data field.
    srb->CommandData.Data = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(kind));
    ext->srb = srb;
    // After InsertEvent this method keeps no pointer to either allocation; both free flags are set
    // on the extension.
    ext->flags = KT400_FLAG_FREE_EXTENSION | KT400_FLAG_FREE_SRB;
    sm->InsertEvent(ext, 0, 0);
}
