// Still data over the bulk IN pipe, data to the camera over the bulk OUT pipe, and the
// data-channel stop and restart around a setting change.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/device_extension.h"
#include "driver/driver_registry.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/kernel_time.h"
#include "driver/usbdev.h"
#include "driver/usbinfo.h"
#include "driver/still_device_contract.h"
#include "kernel/sync.h"

namespace {

// Data for the camera goes out in blocks of this size; for example, 40000 bytes are sent as 16384,
// 16384 and 7232.
constexpr ULONG kWriteBlockBytes = 16384;
constexpr int kStillScanSlots = 10;
constexpr LONGLONG kStillDataWait = -10000000;  // 1 s
// With 1 ms steps, TakeCommandChannel polls for about 200 ms before it gives up.
constexpr int kChannelWaitPolls = 200;
constexpr LONGLONG kChannelWaitStep = -10000;  // 1 ms

}  // namespace

// The largest still read one slot can take: the smaller of the bulk buffer and slotRoom, or 0 with
// no ring. With a slotRoom of 141 bytes, the result is 141.
ULONG USBDEV::MaxStillRead() const
{
    return slotCount > 0 ? std::min(kBulkBufferBytes, slotRoom) : 0;
}

// Reads one block of still data. The ring is emptied, slot 0 is claimed for writing, a single bulk
// read is started, and the call waits up to 1 s for the frame signal. That signal comes only while
// a still-image client is open or dscMode is set. The copied slot stays taken until the next
// call's reset frees it.
void USBDEV::FrameBufGet_DSC(LONGLONG* time, ULONG length, ULONG* bytesRead, UCHAR* buffer)
{
    *bytesRead = 0;
    // Longer requests are refused, so the completion's copy into one slot always fits.
    if (length == 0 || buffer == nullptr || ioIrp == nullptr || length > MaxStillRead()) return;
    resetSORingBuf();
    resetSOStreamAttr();
    resetSOWorkingBuf();
    // The write slot must exist before the transfer starts, because the completion copies nothing
    // while writePos is null.
    rbGetNextBuffer(0, 0, 0);
    if (!NT_SUCCESS(ioIrp->StartIoIrps_DSC(length))) return;
    LARGE_INTEGER wait;
    wait.QuadPart = kStillDataWait;
    if (KeWaitForSingleObject(&framesReady, Executive, KernelMode, FALSE, &wait) != STATUS_SUCCESS) {
        // The transfer is taken back before the ring is used again: its late data would land in it.
        WriteShared(ioIrp->stillState, kPoolStopped);
        hwpipeAbortReset_BulkRead(1);
        ioIrp->StopIoIrps_DSC();
        InsertHwReset(kResetKindTransport);
        return;
    }
    // The completion hands over the data before it gives the transfer record back: the next
    // read may start only once it has, or it would find the record still out and fail.
    wait.QuadPart = kStillDataWait;
    KeWaitForSingleObject(&ioIrp->stillStopped, Executive, KernelMode, FALSE, &wait);
    // After the reset readSlot is -1, so the scan starts at slot 0, the slot just filled.
    int slot = readSlot;
    for (int tries = 0; tries < kStillScanSlots; ++tries) {
        slot = (slot + 1) % slotCount;
        if (InterlockedCompareExchange(&slots[slot].state, kSlotTaken, kSlotReady) == kSlotReady) {
            const ULONG n = std::min(slots[slot].length, length);
            std::memcpy(buffer, slots[slot].buffer, n);
            *time = slots[slot].time;
            *bytesRead = n;
            readSlot = slot;
            return;
        }
    }
    InsertHwReset(kResetKindTransport);
}

// Completion of the still read. A failed IRP or URB, a still pool not running, an empty transfer
// or a missing write slot leaves the ring untouched. Otherwise the data go into the write slot and
// are published, which signals the waiting reader. The record is retired in every case, which sets
// stillStopped.
NTSTATUS USBDEV::IsoIrpComplete_DSC(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* record = static_cast<KT400_BULK_OBJECT*>(context);
    if (CIoIrp::ReleaseIfOrphaned(record)) return STATUS_MORE_PROCESSING_REQUIRED;
    USBDEV* dev = record->usbdev;
    CIoIrp* io = record->ioIrp;
    const auto& transfer = record->urb->UrbBulkOrInterruptTransfer;
    const bool failed = !NT_SUCCESS(irp->IoStatus.Status) || !USBD_SUCCESS(transfer.Hdr.Status);
    const ULONG length = std::min(transfer.TransferBufferLength, kBulkBufferBytes);
    if (!failed && ReadShared(io->stillState) == kPoolRunning && length != 0 && dev->writePos != nullptr) {
        // One slot takes one transfer; what it cannot hold is never asked for (MaxStillRead).
        const ULONG n = std::min(length, dev->slotRoom);
        std::memcpy(dev->writePos, record->buffer, n);
        dev->rbGetNextBuffer(1, n, 0);
    }
    io->RetireRecord(record, &io->stillInFlight, &io->stillStopped);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the buffer to the bulk OUT pipe block by block, reusing one URB. It stops at the first
// failing block and returns that status; blocks already sent stay sent.
NTSTATUS USBDEV::WriteData(const UCHAR* buffer, ULONG length)
{
    if (buffer == nullptr || length == 0) return STATUS_TOO_MANY_NODES;
    USBD_PIPE_INFORMATION* pipe =
        devExt != nullptr && devExt->usbinfo != nullptr ? devExt->usbinfo->GetBulkWriteEndpointPipePointer() : nullptr;
    if (bulkWriteUrb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    if (pipe == nullptr) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG offset = 0; offset < length; offset += kWriteBlockBytes) {
        const ULONG block = std::min(kWriteBlockBytes, length - offset);
        std::memset(bulkWriteUrb, 0, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
        auto& transfer = bulkWriteUrb->UrbBulkOrInterruptTransfer;
        transfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
        transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        transfer.PipeHandle = pipe->PipeHandle;
        transfer.TransferFlags = 0;  // direction out
        transfer.TransferBuffer = const_cast<UCHAR*>(buffer + offset);
        transfer.TransferBufferLength = block;
        status = hwCallUSBD(bulkWriteUrb);
        if (!NT_SUCCESS(status)) return status;
    }
    return status;
}

// A spin lock on the frame processor's aeBusy byte. Exchanging in 1 returns the old value, so 0
// means the byte was free and is now held. While it is busy the call sleeps 1 ms and retries,
// giving false after 200 retries. A true result must be paired with ReleaseCommandChannel.
bool USBDEV::TakeCommandChannel()
{
    FBPROC* fbproc = devExt != nullptr ? devExt->fbproc : nullptr;
    if (fbproc == nullptr) return false;
    std::atomic_ref<UCHAR> channel(fbproc->aeBusy);
    for (int polls = 0; channel.exchange(1) != 0; ++polls) {
        if (polls >= kChannelWaitPolls) return false;
        DelayExecution(kChannelWaitStep);
    }
    return true;
}

void USBDEV::ReleaseCommandChannel()
{
    if (devExt != nullptr && devExt->fbproc != nullptr) std::atomic_ref<UCHAR>(devExt->fbproc->aeBusy).store(0);
}

// The channel is marked stopped before the hardware stop. The ring is then emptied, which drops
// any frame published in between. The hardware stop's status is returned after this cleanup.
NTSTATUS USBDEV::StopHWData()
{
    ClearDroppedFrames();
    channelState = kChannelStopped;
    const NTSTATUS status = hwStopChannel();
    stopSO();
    ClearFrameProcessed();
    return status;
}

NTSTATUS USBDEV::StartHWData()
{
    const NTSTATUS status = StartRunningChannel(fullInitOnRun != 0, true, false);
    if (!NT_SUCCESS(status)) return status;
    g_Power_Sleep_Status = 0;
    WriteDriverDword(still_device::kVideoRunningValueName, 1);
    return STATUS_SUCCESS;
}
