// Bounded synchronous USB requests: a shared pool record, cancel on time-out, the last holder frees.
#include "sync_usb_request.h"

#include <cstring>

#include "kernel/pool.h"
#include "kernel/sync.h"

namespace {

// Waiter and completion routine each hold the record once.
struct SyncRecord {
    // Notification event: once the completion routine sets it, it stays set, so a wait started
    // after the first time-out returns at once if the request has already ended.
    KEVENT done;
    // Starts at 2, one for the waiter and one for the completion routine; whichever of them brings
    // it to zero frees the IRP and the record.
    LONG holders;
    // The IRP's final status, written by the completion routine before it sets the event; the
    // waiter reads it only after seeing the event.
    NTSTATUS status;
    IRP* irp;
    // Filled for IOCTL_INTERNAL_USB_GET_PORT_STATUS, whose argument points here instead of at a
    // URB.
    ULONG portStatus;
    URB* shadowUrb;  // the copy of the caller's URB the bus works on, or null
    UCHAR* bounce;   // the copy of the caller's transfer buffer, or null
    ULONG bounceLength;
};

// The IRP can be freed here because SyncDone returns STATUS_MORE_PROCESSING_REQUIRED, so the I/O
// manager does not finish the IRP itself.
void Release(SyncRecord* record)
{
    if (InterlockedDecrement(&record->holders) != 0) return;
    IoFreeIrp(record->irp);
    ExFreePool(record);
}

NTSTATUS SyncDone(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* record = static_cast<SyncRecord*>(context);
    record->status = irp->IoStatus.Status;
    // The event is set before the hold is dropped, so the waiter may wake while this routine still
    // holds the record; the count keeps the record alive until both have let go.
    KeSetEvent(&record->done, IO_NO_INCREMENT, FALSE);
    Release(record);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// URBs whose transfer buffer the bus fills or reads; their buffer fields share one layout.
bool HasTransferBuffer(const URB* urb)
{
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: return true;
    default: return false;
    }
}
// Callers read all three URB kinds through the bulk layout; these checks keep that reading valid.
static_assert(offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBuffer) ==
              offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBuffer));
static_assert(offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBuffer) ==
              offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBuffer));
static_assert(offsetof(_URB_CONTROL_DESCRIPTOR_REQUEST, TransferBufferLength) ==
              offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBufferLength));
static_assert(offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferBufferLength) ==
              offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferBufferLength));
static_assert(offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferFlags) ==
              offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferFlags));

bool IsInbound(const URB* urb)
{
    if (urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) return true;
    // Vendor requests reach here too; their direction flag lies at the bulk offset, as asserted
    // above.
    return (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
}

SyncRecord* NewRecord(DEVICE_OBJECT* target, URB* urb)
{
    // A header length below the header size is raised to it, so the copy always covers the
    // function code that later steps read.
    SIZE_T urbBytes = urb != nullptr ? urb->UrbHeader.Length : 0;
    if (urb != nullptr && urbBytes < sizeof(_URB_HEADER)) urbBytes = sizeof(_URB_HEADER);
    ULONG bufferBytes = 0;
    if (urb != nullptr && HasTransferBuffer(urb) && urb->UrbBulkOrInterruptTransfer.TransferBuffer != nullptr) {
        bufferBytes = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    }
    // The record, the URB copy and the buffer copy share one allocation, each part on a 16-byte
    // boundary: a 50-byte record and a 30-byte URB give the copy offset 64 and the buffer offset
    // (64+30+15)&~15 = 112.
    const SIZE_T urbOffset = (sizeof(SyncRecord) + 15) & ~SIZE_T{15};
    const SIZE_T bounceOffset = (urbOffset + urbBytes + 15) & ~SIZE_T{15};
    auto* record = static_cast<SyncRecord*>(ExAllocatePool(NonPagedPool, bounceOffset + bufferBytes));
    if (record == nullptr) return nullptr;
    // Only the record's own fields are cleared; the copies below are written in full.
    std::memset(record, 0, sizeof(*record));
    record->irp = IoAllocateIrp(target->StackSize, FALSE);
    if (record->irp == nullptr) {
        ExFreePool(record);
        return nullptr;
    }
    KeInitializeEvent(&record->done, NotificationEvent, FALSE);
    // Set only after both allocations succeed, so the failure paths above free directly without
    // the count.
    record->holders = 2;
    if (urb != nullptr) {
        record->shadowUrb = reinterpret_cast<URB*>(reinterpret_cast<UCHAR*>(record) + urbOffset);
        std::memcpy(record->shadowUrb, urb, urbBytes);
        if (bufferBytes > 0) {
            record->bounce = reinterpret_cast<UCHAR*>(record) + bounceOffset;
            record->bounceLength = bufferBytes;
            std::memcpy(record->bounce, urb->UrbBulkOrInterruptTransfer.TransferBuffer, bufferBytes);
            // The bus sees only this bounce copy, so a caller that has given up may free its own
            // buffer while the request is still out.
            record->shadowUrb->UrbBulkOrInterruptTransfer.TransferBuffer = record->bounce;
        }
    }
    return record;
}

// The request has ended: give the caller its URB's results and the data that came in.
void CopyBack(SyncRecord* record, URB* urb)
{
    if (urb == nullptr) return;
    // Read before the copy below overwrites the caller's pointer with the bounce address; it is
    // put back afterwards.
    PVOID callerBuffer = HasTransferBuffer(urb) ? urb->UrbBulkOrInterruptTransfer.TransferBuffer : nullptr;
    std::memcpy(urb, record->shadowUrb,
                urb->UrbHeader.Length >= sizeof(_URB_HEADER) ? urb->UrbHeader.Length : sizeof(_URB_HEADER));
    if (record->bounce == nullptr) return;
    urb->UrbBulkOrInterruptTransfer.TransferBuffer = callerBuffer;
    ULONG moved = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    // After completion the length holds the bytes moved; clamping keeps it within the bounce size.
    // Outbound data is not copied back.
    if (moved > record->bounceLength) moved = record->bounceLength;
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = moved;
    if (IsInbound(urb)) std::memcpy(callerBuffer, record->bounce, moved);
}

}  // namespace

SyncUsbResult SendSyncUsbRequest(DEVICE_OBJECT* target, ULONG controlCode, URB* urb, LONGLONG wait)
{
    // Returned as is when the record or its IRP cannot be allocated.
    SyncUsbResult result{STATUS_INSUFFICIENT_RESOURCES, true, 0};
    if (target == nullptr) {
        result.status = STATUS_NO_SUCH_DEVICE;
        result.noRequestPacket = false;
        return result;
    }
    SyncRecord* record = NewRecord(target, urb);
    if (record == nullptr) return result;
    result.noRequestPacket = false;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(record->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = controlCode;
    // Requests without a URB, other than the port status, pass a null argument.
    next->Parameters.Others.Argument1 =
        controlCode == IOCTL_INTERNAL_USB_GET_PORT_STATUS ? static_cast<PVOID>(&record->portStatus) : record->shadowUrb;
    // Invoked on success, error and cancel alike, so the completion routine runs once for every
    // request sent and drops its hold.
    IoSetCompletionRoutine(record->irp, SyncDone, record, TRUE, TRUE, TRUE);

    NTSTATUS status = IoCallDriver(target, record->irp);
    bool timedOut = false;
    // When IoCallDriver does not pend, the completion routine has already run and set the status,
    // so no wait is needed.
    if (status == STATUS_PENDING) {
        LARGE_INTEGER limit;
        limit.QuadPart = wait;
        if (KeWaitForSingleObject(&record->done, Executive, KernelMode, FALSE, &limit) == STATUS_TIMEOUT) {
            timedOut = true;
            IoCancelIrp(record->irp);
            if (KeWaitForSingleObject(&record->done, Executive, KernelMode, FALSE, &limit) == STATUS_TIMEOUT) {
                // Given up: the completion routine frees the record whenever the request ends.
                if (urb != nullptr) urb->UrbHeader.Status = USBD_STATUS_CANCELED;
                // Drops only the waiter's hold; the caller's URB gets the canceled status and no
                // results.
                Release(record);
                result.status = STATUS_IO_TIMEOUT;
                return result;
            }
        }
    }
    CopyBack(record, urb);
    result.portStatus = record->portStatus;
    // A request that timed out and then ended with an error, such as the cancel's own status,
    // reports STATUS_IO_TIMEOUT; one that still succeeded after the cancel reports its success.
    result.status = timedOut && !NT_SUCCESS(record->status) ? STATUS_IO_TIMEOUT : record->status;
    Release(record);
    return result;
}
