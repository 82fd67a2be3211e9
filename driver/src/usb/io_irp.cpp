// CIoIrp: allocation, start, pause, stop and re-arming of the transfer pools.
#include "driver/io_irp.h"

#include <algorithm>
#include <cstring>

#include "driver/device_extension.h"
#include "driver/usbdev.h"
#include "driver/usbinfo.h"
#include "kernel/irql.h"
#include "kernel/sync.h"
#include "kernel/time.h"

namespace {

// URB sizes per pool: an isochronous URB grows with its packet count, while bulk and interrupt
// URBs share one fixed size.
constexpr USHORT kIsoUrbBytes = GET_ISO_URB_SIZE(kIsoPacketsPerTransfer);
constexpr USHORT kVoiceUrbBytes = GET_ISO_URB_SIZE(kVoicePackets);
constexpr USHORT kBulkUrbBytes = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);

// Both lookups give null for a null input, so the URB builders below still run when no extension
// or pipe is found.
USBINFO* InfoOf(CDeviceExtension* devExt)
{
    return devExt != nullptr ? devExt->usbinfo : nullptr;
}

USBD_PIPE_HANDLE HandleOf(USBD_PIPE_INFORMATION* pipe)
{
    return pipe != nullptr ? pipe->PipeHandle : nullptr;
}

}  // namespace

// The whole object is zeroed first, so every pool entry, count and state word starts null or 0.
// device must not be null, since its parse state is taken at once.
CIoIrp::CIoIrp(CDeviceExtension* context, USBDEV* device)
{
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    devExt = context;
    usbdev = device;
    assembly = &device->parseState;
}

CIoIrp::~CIoIrp()
{
    FreeIoIrps_Int();
    FreeIoIrps_Bulk();
    FreeIoIrps();
    FreeIoIrps_Voc();
}

// Builds one reusable transfer: the record, its data buffer, an IRP, a transfer URB and a reset
// URB, with the record itself as the DPC's context. It returns null and keeps nothing if the
// target device or any allocation is missing. Every record is allocated at the size of
// KT400_CONTROL_OBJECT, which lets the interrupt record be used as that type.
KT400_TRANSFER_OBJECT* CIoIrp::NewRecord(ULONG bufferBytes, USHORT urbBytes, PKDEFERRED_ROUTINE dpc)
{
    DEVICE_OBJECT* target = devExt != nullptr ? devExt->usbDeviceObject : nullptr;
    if (target == nullptr) return nullptr;
    auto* record = static_cast<KT400_TRANSFER_OBJECT*>(ExAllocatePool(NonPagedPool, sizeof(KT400_CONTROL_OBJECT)));
    if (record == nullptr) return nullptr;
    // Zeroing before the other allocations makes every part not yet obtained null when FreeRecord
    // runs after a failure.
    std::memset(record, 0, sizeof(KT400_CONTROL_OBJECT));
    record->ioIrp = this;
    record->usbdev = usbdev;
    // A new record is idle: it may be submitted, and FreeRecordOfPool frees it at once.
    record->completionWord = kRecordIdle;
    record->buffer = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, bufferBytes));
    // The IRP gets one stack location more than the target device's stack.
    record->irp = IoAllocateIrp(static_cast<CHAR>(target->StackSize + 1), FALSE);
    record->urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, urbBytes));
    record->resetUrb = static_cast<URB*>(ExAllocatePool(NonPagedPool, sizeof(_URB_PIPE_REQUEST)));
    if (record->buffer == nullptr || record->irp == nullptr || record->urb == nullptr || record->resetUrb == nullptr) {
        FreeRecord(record);
        return nullptr;
    }
    std::memset(record->buffer, 0, bufferBytes);
    std::memset(record->urb, 0, urbBytes);
    KeInitializeDpc(&record->dpc, dpc, record);
    return record;
}

void CIoIrp::FreeRecord(KT400_TRANSFER_OBJECT* record)
{
    if (record == nullptr) return;
    if (record->irp != nullptr) IoFreeIrp(record->irp);
    ExFreePool(record->urb);
    ExFreePool(record->resetUrb);
    ExFreePool(record->buffer);
    ExFreePool(record);
}

void CIoIrp::FreeRecordOfPool(KT400_TRANSFER_OBJECT*& record)
{
    if (record == nullptr) return;
    // A record taken out of the DPC queue is back with the pool. One still out (a stop that
    // timed out) is handed to its completion or DPC, which frees it.
    if (KeRemoveQueueDpc(&record->dpc) ||
        InterlockedCompareExchange(&record->completionWord, kRecordOrphaned, kRecordOut) != kRecordOut) {
        // Reached when the DPC was taken out of its queue, or when the record was not out, for
        // example an idle record after a stop that completed.
        FreeRecord(record);
    }
    record = nullptr;
}

// Called first by every completion and recycle DPC. Exchanging Orphaned for Orphaned only reads
// the word atomically. On true the record has been freed and the caller must not touch it, so an
// orphaned record is never sent again.
bool CIoIrp::ReleaseIfOrphaned(KT400_TRANSFER_OBJECT* record)
{
    if (InterlockedCompareExchange(&record->completionWord, kRecordOrphaned, kRecordOrphaned) != kRecordOrphaned)
        return false;
    FreeRecord(record);
    return true;
}

// Prepares a reset-pipe request for the record's own pipe, kept with the record beside its
// transfer URB.
void CIoIrp::InitResetUrb(KT400_TRANSFER_OBJECT* record, USBD_PIPE_HANDLE pipe)
{
    std::memset(record->resetUrb, 0, sizeof(_URB_PIPE_REQUEST));
    record->resetUrb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    record->resetUrb->UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
    record->resetUrb->UrbPipeRequest.PipeHandle = pipe;
}

namespace {

// An isochronous IN transfer of `packets` packets of `packetSize` bytes into `buffer`.
void FillIsoUrb(URB* urb, USBD_PIPE_INFORMATION* pipe, UCHAR* buffer, ULONG packets, ULONG packetSize)
{
    const USHORT bytes = GET_ISO_URB_SIZE(packets);
    std::memset(urb, 0, bytes);
    auto& iso = urb->UrbIsochronousTransfer;
    iso.Hdr.Length = bytes;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = HandleOf(pipe);
    iso.TransferFlags = kIsoTransferFlags;
    iso.TransferBufferLength = packets * packetSize;
    iso.TransferBuffer = buffer;
    iso.StartFrame = 0;
    iso.NumberOfPackets = packets;
    // Packet i starts at i * packetSize in the buffer. For example, 8 packets of 1023 bytes make a
    // transfer of 8184 bytes, and packet 2 starts at offset 2046.
    for (ULONG i = 0; i < packets; ++i) iso.IsoPacket[i] = {i * packetSize, 0, 0};
}

// A bulk or interrupt IN transfer of `length` bytes into `buffer`, short transfers allowed.
void FillInUrb(URB* urb, USBD_PIPE_INFORMATION* pipe, UCHAR* buffer, ULONG length)
{
    std::memset(urb, 0, kBulkUrbBytes);
    auto& transfer = urb->UrbBulkOrInterruptTransfer;
    transfer.Hdr.Length = kBulkUrbBytes;
    transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    transfer.PipeHandle = HandleOf(pipe);
    transfer.TransferFlags = kBulkTransferFlags;
    transfer.TransferBufferLength = length;
    transfer.TransferBuffer = buffer;
}

}  // namespace

void CIoIrp::initializeIoUrb(KT400_TRANSFER_OBJECT* record)
{
    USBD_PIPE_INFORMATION* pipe =
        InfoOf(devExt) != nullptr ? InfoOf(devExt)->GetVideoISOReadEndpointPipePointer() : nullptr;
    // The packet size is the pipe's maximum, capped at kIsoMaxPacketSize, and 0 when no pipe is
    // found.
    const ULONG packet = std::min<ULONG>(pipe != nullptr ? pipe->MaximumPacketSize : 0, kIsoMaxPacketSize);
    FillIsoUrb(record->urb, pipe, record->buffer, kIsoPacketsPerTransfer, packet);
}

void CIoIrp::initializeIoUrb_Bulk(KT400_TRANSFER_OBJECT* record, ULONG length, PIO_COMPLETION_ROUTINE)
{
    USBD_PIPE_INFORMATION* pipe =
        InfoOf(devExt) != nullptr ? InfoOf(devExt)->GetBulkReadEndpointPipePointer() : nullptr;
    // The length is capped at kBulkBufferBytes, the size of each bulk record's buffer, so a larger
    // request cannot overrun it. The completion-routine argument goes unused here; SetNextStack
    // sets the routine.
    FillInUrb(record->urb, pipe, record->buffer, std::min(length, kBulkBufferBytes));
}

void CIoIrp::initializeIoUrb_Int(KT400_CONTROL_OBJECT* record)
{
    USBD_PIPE_INFORMATION* pipe =
        InfoOf(devExt) != nullptr ? InfoOf(devExt)->GetInterruptReadEndpointPipePointer() : nullptr;
    FillInUrb(record->urb, pipe, record->buffer, kInterruptTransferLength);
}

void CIoIrp::initializeIoUrb_Voc(KT400_TRANSFER_OBJECT* record)
{
    USBD_PIPE_INFORMATION* pipe =
        InfoOf(devExt) != nullptr ? InfoOf(devExt)->GetAudioISOReadEndpointPipePointer() : nullptr;
    FillIsoUrb(record->urb, pipe, record->buffer, kVoicePackets, kVoicePacketBytes);
}

// Prepares an IRP for reuse. It is reinitialized with its own size and stack count, and the next
// stack location carries the URB as an internal USB submit request. The completion routine runs on
// success, error and cancel alike.
void CIoIrp::SetNextStack(IRP* irp, URB* urb, PIO_COMPLETION_ROUTINE routine, PVOID context)
{
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

// The in-flight count and the Out word are set before IoCallDriver because the completion routine
// may run, and retire the record, before the call returns. If they were set afterwards, they would
// undo that retirement.
NTSTATUS CIoIrp::Submit(KT400_TRANSFER_OBJECT* record, LONG* inFlight)
{
    InterlockedIncrement(inFlight);
    InterlockedExchange(&record->completionWord, kRecordOut);
    // Cleared before the call: a pending request may complete before the call returns.
    InterlockedExchange(&record->completedAtOnce, 0);
    NTSTATUS status = IoCallDriver(devExt->usbDeviceObject, record->irp);
    // The completion of a refused submission already ran inside the call and retired the record.
    if (status != STATUS_PENDING) InterlockedExchange(&record->completedAtOnce, 1);
    return status;
}

// Gives the record back as idle and counts it off videoInFlight, clamping a count below 0 back to
// 0. Returns true when this was the last video transfer out; unlike RetireRecord, it signals no
// event.
bool CIoIrp::RetireVideoRecord(KT400_TRANSFER_OBJECT* record)
{
    InterlockedCompareExchange(&record->completionWord, kRecordIdle, kRecordOut);
    LONG left = InterlockedDecrement(&videoInFlight);
    if (left < 0) {
        InterlockedExchange(&videoInFlight, 0);
        left = 0;
    }
    return left == 0;
}

// When the last record of the pool retires, the pool's stop event is set so a waiting stop can go
// on.
void CIoIrp::RetireRecord(KT400_TRANSFER_OBJECT* record, LONG* inFlight, KEVENT* stopped)
{
    InterlockedCompareExchange(&record->completionWord, kRecordIdle, kRecordOut);
    LONG left = InterlockedDecrement(inFlight);
    if (left <= 0) {
        InterlockedExchange(inFlight, 0);
        KeSetEvent(stopped, IO_NO_INCREMENT, FALSE);
    }
}

// Only missing records are created, so a second call keeps the existing ones and just rebuilds
// their URBs. On an allocation failure it returns 0 and keeps the records already made. Both the
// video state and the state saved for restoreState end stopped.
int CIoIrp::AllocateIoIrps()
{
    for (KT400_TRANSFER_OBJECT*& record : isoTransfers) {
        if (record == nullptr) record = NewRecord(kIsoBufferBytes, kIsoUrbBytes, RecycleDpc);
        if (record == nullptr) return 0;
        initializeIoUrb(record);
        InitResetUrb(record, HandleOf(InfoOf(devExt)->GetVideoISOReadEndpointPipePointer()));
    }
    WriteShared(videoState, kPoolStopped);
    savedState = kPoolStopped;
    return 1;
}

// Bulk video shares videoState with the isochronous pool, since isoVideo picks one pool or the
// other.
int CIoIrp::AllocateIoIrps_Bulk()
{
    for (KT400_BULK_OBJECT*& record : bulkTransfers) {
        if (record == nullptr) record = NewRecord(kBulkBufferBytes, kBulkUrbBytes, RecycleDpc_Bulk);
        if (record == nullptr) return 0;
        initializeIoUrb_Bulk(record, kBulkAllocatedLength, USBDEV::IsoIrpComplete_Bulk);
        InitResetUrb(record, HandleOf(InfoOf(devExt)->GetBulkReadEndpointPipePointer()));
    }
    WriteShared(videoState, kPoolStopped);
    savedState = kPoolStopped;
    return 1;
}

// The interrupt pool is a single record, and its state word is not changed here.
int CIoIrp::AllocateIoIrps_Int()
{
    if (intControl == nullptr) {
        intControl =
            static_cast<KT400_CONTROL_OBJECT*>(NewRecord(kInterruptBufferBytes, kBulkUrbBytes, RecycleDpc_Int));
    }
    if (intControl == nullptr) return 0;
    initializeIoUrb_Int(intControl);
    InitResetUrb(intControl, HandleOf(InfoOf(devExt)->GetInterruptReadEndpointPipePointer()));
    return 1;
}

int CIoIrp::AllocateIoIrps_Voc()
{
    for (KT400_TRANSFER_OBJECT*& record : vocTransfers) {
        if (record == nullptr) record = NewRecord(kVoiceBufferBytes, kVoiceUrbBytes, RecycleDpc_Voc);
        if (record == nullptr) return 0;
        initializeIoUrb_Voc(record);
        InitResetUrb(record, HandleOf(InfoOf(devExt)->GetAudioISOReadEndpointPipePointer()));
    }
    return 1;
}

void CIoIrp::FreeIoIrps()
{
    for (KT400_TRANSFER_OBJECT*& record : isoTransfers) FreeRecordOfPool(record);
    WriteShared(videoState, kPoolStopped);
}

void CIoIrp::FreeIoIrps_Bulk()
{
    for (KT400_BULK_OBJECT*& record : bulkTransfers) FreeRecordOfPool(record);
    WriteShared(videoState, kPoolStopped);
}

// A local copy is passed because FreeRecordOfPool takes a KT400_TRANSFER_OBJECT pointer by
// reference, which intControl, of the control type, cannot bind to. The member is cleared
// separately.
void CIoIrp::FreeIoIrps_Int()
{
    KT400_TRANSFER_OBJECT* record = intControl;
    FreeRecordOfPool(record);
    intControl = nullptr;
    WriteShared(interruptState, kPoolStopped);
}

void CIoIrp::FreeIoIrps_Voc()
{
    for (KT400_TRANSFER_OBJECT*& record : vocTransfers) FreeRecordOfPool(record);
}

// The pool is marked running first, even when nothing gets submitted. No transfer starts while
// some are already out, at or above DISPATCH_LEVEL, or before the device is ready. Otherwise
// isoVideo chooses the isochronous or the bulk pool.
NTSTATUS CIoIrp::StartIoIrps()
{
    WriteShared(videoState, kPoolRunning);
    if (ReadShared(videoInFlight) > 0 || KeGetCurrentIrql() >= DISPATCH_LEVEL) return STATUS_SUCCESS;
    if (usbdev->deviceReady == 0) return STATUS_SUCCESS;
    return usbdev->isoVideo ? startTransfer() : startTransfer_Bulk();
}

NTSTATUS CIoIrp::startTransfer()
{
    // The pipe is aborted and reset before submitting, unless a recovery is in progress.
    if (!usbdev->recovering) usbdev->hwpipeAbortReset(0);
    NTSTATUS status = STATUS_SUCCESS;
    for (KT400_TRANSFER_OBJECT* record : isoTransfers) {
        // A record a timed-out stop left at the bus is not submitted twice.
        if (record == nullptr || ReadShared(record->completionWord) != kRecordIdle) continue;
        initializeIoUrb(record);
        SetNextStack(record->irp, record->urb, USBDEV::IsoIrpComplete, record);
        status = Submit(record, &videoInFlight);
    }
    // Only the last submission's status is returned, so an earlier failure is overwritten;
    // STATUS_SUCCESS comes back when no record was idle.
    return status;
}

NTSTATUS CIoIrp::startTransfer_Bulk()
{
    if (!usbdev->recovering) usbdev->hwpipeAbortReset_BulkRead(0);
    NTSTATUS status = STATUS_SUCCESS;
    for (KT400_BULK_OBJECT* record : bulkTransfers) {
        if (record == nullptr || ReadShared(record->completionWord) != kRecordIdle) continue;
        initializeIoUrb_Bulk(record, kBulkRearmLength, USBDEV::IsoIrpComplete_Bulk);
        SetNextStack(record->irp, record->urb, USBDEV::IsoIrpComplete_Bulk, record);
        status = Submit(record, &videoInFlight);
    }
    return status;
}

namespace {

// Waits until no record of the pool is out, at most 2 s; a stale signal of the auto-reset
// event from an earlier stop does not end the wait early. True when none is out.
bool WaitNoneOut(KEVENT* stopped, LONG* inFlight)
{
    // The deadline is absolute and fixed once. kPoolStopWait is a negative, relative interval, as
    // its direct use as a timeout in StopIoIrps_Int shows, so subtracting it moves the system time
    // forward. Waking on a stale signal and waiting again therefore does not extend the total
    // wait.
    LARGE_INTEGER deadline;
    KeQuerySystemTime(&deadline);
    deadline.QuadPart -= kPoolStopWait;
    // Adding 0 is an atomic read. The count is checked again after every wake, since the
    // auto-reset event may have been left set.
    while (InterlockedExchangeAdd(inFlight, 0) > 0) {
        if (KeWaitForSingleObject(stopped, Executive, KernelMode, FALSE, &deadline) == STATUS_TIMEOUT) {
            return InterlockedExchangeAdd(inFlight, 0) <= 0;
        }
    }
    return true;
}

}  // namespace

// Waits for the pool to drain. If it does not drain, the pool's abort routine is called with 1,
// and when waits is above 1 one more wait follows. Either way the count is forced to 0 and success
// is returned, so a record still at the bus stays out only in its own completion word.
NTSTATUS CIoIrp::WaitStopped(KEVENT* stopped, LONG* inFlight, int waits, NTSTATUS (USBDEV::*abort)(int))
{
    if (!WaitNoneOut(stopped, inFlight)) {
        (usbdev->*abort)(1);
        if (waits > 1) WaitNoneOut(stopped, inFlight);
    }
    InterlockedExchange(inFlight, 0);
    return STATUS_SUCCESS;
}

// The state goes to stopped before the wait, so completions that check it retire their records
// instead of sending them again. The abort routine matches the video pool in use.
NTSTATUS CIoIrp::StopIoIrps()
{
    WriteShared(videoState, kPoolStopped);
    return WaitStopped(&videoStopped, &videoInFlight, 2,
                       usbdev->isoVideo ? &USBDEV::hwpipeAbortReset : &USBDEV::hwpipeAbortReset_BulkRead);
}

// Pausing changes only the three state words; nothing is cancelled or waited for, and the result
// is always 0.
int CIoIrp::PauseIoIrps()
{
    WriteShared(videoState, kPoolPaused);
    WriteShared(interruptState, kPoolPaused);
    WriteShared(audioState, kPoolPaused);
    return 0;
}

// Unlike the video start, this always resets the interrupt pipe before sending the single record.
// Nothing is sent at or above DISPATCH_LEVEL, while the record is out, or before it exists.
NTSTATUS CIoIrp::StartIoIrps_Int()
{
    WriteShared(interruptState, kPoolRunning);
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL || ReadShared(interruptInFlight) > 0 || intControl == nullptr)
        return STATUS_SUCCESS;
    usbdev->hwpipeAbortReset_Int(0);
    initializeIoUrb_Int(intControl);
    SetNextStack(intControl->irp, intControl->urb, OnInterrupt, intControl);
    Submit(intControl, &interruptInFlight);
    return STATUS_SUCCESS;
}

// Here the abort comes first and a single wait of kPoolStopWait follows, with no loop. The count
// is cleared whether or not the retirement arrived.
NTSTATUS CIoIrp::StopIoIrps_Int()
{
    WriteShared(interruptState, kPoolStopped);
    if (ReadShared(interruptInFlight) > 0) {
        usbdev->hwpipeAbortReset_Int(1);
        LARGE_INTEGER limit;
        limit.QuadPart = kPoolStopWait;
        KeWaitForSingleObject(&interruptStopped, Executive, KernelMode, FALSE, &limit);
    }
    InterlockedExchange(&interruptInFlight, 0);
    return STATUS_SUCCESS;
}

NTSTATUS CIoIrp::StartIoIrps_Voc()
{
    WriteShared(audioState, kPoolRunning);
    if (ReadShared(audioInFlight) > 0 || KeGetCurrentIrql() >= DISPATCH_LEVEL) return STATUS_SUCCESS;
    if (!usbdev->recovering) usbdev->hwpipeAbortReset_Voc(0);
    audioStartFlag = 0;
    for (KT400_TRANSFER_OBJECT* record : vocTransfers) {
        if (record == nullptr || ReadShared(record->completionWord) != kRecordIdle) continue;
        initializeIoUrb_Voc(record);
        SetNextStack(record->irp, record->urb, OnVoice, record);
        Submit(record, &audioInFlight);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CIoIrp::StopIoIrps_Voc()
{
    WriteShared(audioState, kPoolStopped);
    return WaitStopped(&audioStopped, &audioInFlight, 1, &USBDEV::hwpipeAbortReset_Voc);
}

NTSTATUS CIoIrp::StopIoIrps_DSC()
{
    WriteShared(stillState, kPoolStopped);
    return WaitStopped(&stillStopped, &stillInFlight, 2, &USBDEV::hwpipeAbortReset_BulkRead);
}

// A still read uses the first bulk record, so it runs only while the video pool is stopped and the
// record is idle; otherwise it returns STATUS_UNSUCCESSFUL. The stop event is cleared before
// submitting, so a later wait on it ends only when this transfer retires.
NTSTATUS CIoIrp::StartIoIrps_DSC(ULONG length)
{
    KT400_BULK_OBJECT* record = bulkTransfers[0];
    // The record is free only when no video transfer and no earlier still read holds it.
    if (record == nullptr || ReadShared(record->completionWord) != kRecordIdle ||
        ReadShared(videoState) != kPoolStopped)
        return STATUS_UNSUCCESSFUL;
    WriteShared(stillState, kPoolRunning);
    KeClearEvent(&stillStopped);
    initializeIoUrb_Bulk(record, length, USBDEV::IsoIrpComplete_DSC);
    SetNextStack(record->irp, record->urb, USBDEV::IsoIrpComplete_DSC, record);
    Submit(record, &stillInFlight);
    return STATUS_SUCCESS;
}

// Only the outermost call saves the pool state and stops the channel. While one stop is active,
// further calls return 0 and do nothing.
int CIoIrp::saveStateAndStop()
{
    if (stopNesting != 0) return 0;
    savedState = ReadShared(videoState);
    usbdev->hwStopChannel();
    stopNesting += 1;
    return 1;
}

// The channel is started again only if the saved state was paused or running. The state word is
// written back either way, and the nesting count never drops below 0.
void CIoIrp::restoreState()
{
    if (savedState == kPoolPaused || savedState == kPoolRunning) usbdev->hwStartChannel();
    WriteShared(videoState, savedState);
    stopNesting -= 1;
    if (stopNesting <= 0) stopNesting = 0;
}

// Shared body of the recycle DPCs. An orphaned record is freed and not sent again; otherwise the
// URB is rebuilt, the IRP reinitialized and sent once more. The in-flight count is not touched,
// because a record that goes round this loop was never retired and is still counted as out.
template <typename Rebuild>
void CIoIrp::Rearm(PVOID context, PIO_COMPLETION_ROUTINE routine, Rebuild rebuild)
{
    auto* record = static_cast<KT400_TRANSFER_OBJECT*>(context);
    if (ReleaseIfOrphaned(record)) return;
    CIoIrp* self = record->ioIrp;
    rebuild(self, record);
    SetNextStack(record->irp, record->urb, routine, record);
    IoCallDriver(self->devExt->usbDeviceObject, record->irp);
}

void CIoIrp::RecycleDpc(KDPC*, PVOID context, PVOID, PVOID)
{
    Rearm(context, USBDEV::IsoIrpComplete,
          [](CIoIrp* self, KT400_TRANSFER_OBJECT* record) { self->initializeIoUrb(record); });
}

void CIoIrp::RecycleDpc_Bulk(KDPC*, PVOID context, PVOID, PVOID)
{
    Rearm(context, USBDEV::IsoIrpComplete_Bulk, [](CIoIrp* self, KT400_TRANSFER_OBJECT* record) {
        self->initializeIoUrb_Bulk(record, kBulkRearmLength, USBDEV::IsoIrpComplete_Bulk);
    });
}

void CIoIrp::RecycleDpc_Int(KDPC*, PVOID context, PVOID, PVOID)
{
    Rearm(context, OnInterrupt, [](CIoIrp* self, KT400_TRANSFER_OBJECT* record) {
        self->initializeIoUrb_Int(static_cast<KT400_CONTROL_OBJECT*>(record));
    });
}

void CIoIrp::RecycleDpc_Voc(KDPC*, PVOID context, PVOID, PVOID)
{
    Rearm(context, OnVoice, [](CIoIrp* self, KT400_TRANSFER_OBJECT* record) { self->initializeIoUrb_Voc(record); });
}

// The interrupt and audio pipes carry nothing this driver uses: their records only cycle.
NTSTATUS CIoIrp::OnInterrupt(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* record = static_cast<KT400_CONTROL_OBJECT*>(context);
    if (ReleaseIfOrphaned(record)) return STATUS_MORE_PROCESSING_REQUIRED;
    CIoIrp* self = record->ioIrp;
    if (ReadShared(self->interruptState) == kPoolStopped || !NT_SUCCESS(irp->IoStatus.Status)) {
        self->RetireRecord(record, &self->interruptInFlight, &self->interruptStopped);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    std::memcpy(record->interruptData, record->buffer, kInterruptTransferLength);
    KeInsertQueueDpc(&record->dpc, nullptr, nullptr);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS CIoIrp::OnVoice(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* record = static_cast<KT400_TRANSFER_OBJECT*>(context);
    if (ReleaseIfOrphaned(record)) return STATUS_MORE_PROCESSING_REQUIRED;
    CIoIrp* self = record->ioIrp;
    // Same rule as the interrupt pipe, but no data are kept.
    if (ReadShared(self->audioState) == kPoolStopped || !NT_SUCCESS(irp->IoStatus.Status)) {
        self->RetireRecord(record, &self->audioInFlight, &self->audioStopped);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    KeInsertQueueDpc(&record->dpc, nullptr, nullptr);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
