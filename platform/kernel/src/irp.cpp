// Request packets: allocation, stack locations, call-driver, completion and cancellation.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/io.h"
#include "kernel/pool.h"
#include "kernel/log.h"

namespace {

constexpr ULONG kBuiltByIoManager = 0x1;  // IoBuildDeviceIoControlRequest: complete into the caller's block, then free
constexpr ULONG kBufferedOutput = 0x2;    // copy the system buffer back to the caller's output buffer

// Trailing record of a built request: where, and how much at most, to copy back on completion.
struct BuiltRequest {
    PVOID outputBuffer;
    ULONG outputLength;
};

// Built packets keep the caller's output buffer right behind their stack locations.
BuiltRequest* BuiltRequestOf(IRP* irp)
{
    // IoAllocateIrp reserves sizeof(BuiltRequest) extra bytes after the stack, so this slot exists
    // in every packet it allocates; it holds data only once kBufferedOutput is set.
    return reinterpret_cast<BuiltRequest*>(irp->Stack + irp->StackCount);
}

void Fail(const char* what)
{
    kernel::Log(kernel::LogLevel::Error, "I/O manager: %s", what);
    std::abort();
}

void FinishBuiltRequest(IRP* irp)
{
    if (irp->AllocationFlags & kBufferedOutput) {
        BuiltRequest* built = BuiltRequestOf(irp);
        // Copies no more than the caller's buffer holds: Information 64 with a 16-byte output
        // buffer copies 16 bytes. Nothing is copied on a failure status.
        ULONG_PTR count =
            irp->IoStatus.Information < built->outputLength ? irp->IoStatus.Information : built->outputLength;
        if (NT_SUCCESS(irp->IoStatus.Status) && count > 0)
            std::memcpy(built->outputBuffer, irp->AssociatedIrp.SystemBuffer, count);
    }
    if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
    // Read before the free, because the packet's memory goes with IoFreeIrp.
    KEVENT* event = irp->UserEvent;
    ExFreePool(irp->AssociatedIrp.SystemBuffer);
    IoFreeIrp(irp);
    // Last: the waiter may leave (and its event go) as soon as this is set.
    if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

USHORT IoSizeOfIrp(CHAR stackSize)
{
    // Example: a stack size of 3 gives sizeof(IRP) plus three stack locations, laid out right
    // after the packet header.
    return static_cast<USHORT>(sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION));
}

void IoInitializeIrp(IRP* irp, USHORT packetSize, CHAR stackSize)
{
    // Only packetSize bytes are cleared, so the BuiltRequest slot past them stays as allocated.
    std::memset(irp, 0, packetSize);
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    // One past the last location means no location is current yet; the first IofCallDriver moves
    // it to stackSize.
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Stack = reinterpret_cast<IO_STACK_LOCATION*>(irp + 1);
}

IRP* IoAllocateIrp(CHAR stackSize, BOOLEAN)
{
    // A stack size of zero or less gives null.
    if (stackSize < 1) return nullptr;
    USHORT size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<IRP*>(ExAllocatePool(NonPagedPool, size + sizeof(BuiltRequest)));
    if (irp == nullptr) return nullptr;
    IoInitializeIrp(irp, size, stackSize);
    return irp;
}

void IoFreeIrp(IRP* irp)
{
    ExFreePool(irp);
}

IRP* IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, KEVENT* event, IO_STATUS_BLOCK* ioStatus)
{
    IRP* irp = IoAllocateIrp(deviceObject->StackSize, FALSE);
    if (irp == nullptr) return nullptr;
    irp->AllocationFlags = kBuiltByIoManager;
    irp->UserIosb = ioStatus;
    irp->UserEvent = event;
    // The location the first IofCallDriver makes current, so the lower driver reads these
    // parameters.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    // Internal requests pass the caller's pointers straight through, with no system buffer and no
    // copy-back.
    if (internalDeviceIoControl) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        irp->UserBuffer = outputBuffer;
        return irp;
    }
    // One system buffer serves both directions and is sized for the larger: input 8 and output 32
    // give 32 bytes, zeroed, with the first 8 filled from the input.
    ULONG size = inputBufferLength > outputBufferLength ? inputBufferLength : outputBufferLength;
    if (size > 0) {
        irp->AssociatedIrp.SystemBuffer = ExAllocatePool(NonPagedPool, size);
        if (irp->AssociatedIrp.SystemBuffer == nullptr) {
            IoFreeIrp(irp);
            return nullptr;
        }
        std::memset(irp->AssociatedIrp.SystemBuffer, 0, size);
        if (inputBufferLength > 0) std::memcpy(irp->AssociatedIrp.SystemBuffer, inputBuffer, inputBufferLength);
    }
    // Flag and slot are set together, so FinishBuiltRequest reads the slot only when it was
    // written.
    if (outputBufferLength > 0) {
        irp->AllocationFlags |= kBufferedOutput;
        *BuiltRequestOf(irp) = {outputBuffer, outputBufferLength};
    }
    return irp;
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel)
{
    // Stored in the lower driver's location: IofCompleteRequest calls it after that location is
    // popped, passing the device of the location above.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
    if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

void IoMarkIrpPending(IRP* irp)
{
    // IofCompleteRequest turns this mark into PendingReturned for the completion routine of the
    // location above.
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp)
{
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *current;
    // The lower driver starts with no completion routine; the caller sets one afterwards if it
    // needs it.
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSkipCurrentIrpStackLocation(IRP* irp)
{
    // Cancels out the decrement of the following IofCallDriver, so the lower driver reuses this
    // location, completion routine included, and this driver sets none of its own.
    irp->CurrentLocation += 1;
}

NTSTATUS IofCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp)
{
    // Location 1 is the last one; going below it would index before the stack.
    if (irp->CurrentLocation <= 1) Fail("IofCallDriver: no stack location left for the next driver");
    irp->CurrentLocation -= 1;
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    location->DeviceObject = deviceObject;
    // A driver may swap its routines while other threads call it (the still-image device's hook).
    const PDRIVER_DISPATCH routine =
        std::atomic_ref<PDRIVER_DISPATCH>(deviceObject->DriverObject->MajorFunction[location->MajorFunction]).load();
    return routine(deviceObject, irp);
}

void IofCompleteRequest(IRP* irp, KPRIORITY)
{
    // A fully unwound packet has CurrentLocation at StackCount + 1; anything beyond counts as a
    // second completion.
    if (irp->CurrentLocation > irp->StackCount + 1) Fail("IofCompleteRequest: packet completed twice");
    // Worked run with StackCount 2, completed at location 1: location 1 is cleared and its routine
    // called with the device of location 2, then location 2 is cleared and its routine called with
    // null, and CurrentLocation ends at 3.
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
        PVOID context = location->Context;
        UCHAR control = location->Control;
        // The location is cleared before its routine runs, so the routine sees the packet already
        // unwound past it.
        std::memset(location, 0, sizeof(*location));
        irp->CurrentLocation += 1;
        DEVICE_OBJECT* upper =
            irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
        bool invoke = routine != nullptr && ((NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                             (!NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_ERROR)) ||
                                             (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // STATUS_MORE_PROCESSING_REQUIRED stops the unwinding: the routine keeps the packet,
            // and it is neither finished nor freed here.
            if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
        }
    }
    if (irp->AllocationFlags & kBuiltByIoManager) {
        FinishBuiltRequest(irp);
    } else {
        // A driver-allocated packet that nobody took back: it stays with its allocator.
        irp->CurrentLocation = static_cast<CHAR>(irp->StackCount + 1);
    }
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine)
{
    // Atomic exchange: a driver clearing its routine and IoCancelIrp taking it cannot both get the
    // same non-null routine.
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(routine);
}

BOOLEAN IoCancelIrp(IRP* irp)
{
    // Cancel is set before the routine is taken, so a driver that clears its routine and then
    // checks Cancel sees the cancellation.
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    // No routine means the packet cannot be cancelled right now; Cancel stays set for the driver
    // to notice.
    if (routine == nullptr) return FALSE;
    DEVICE_OBJECT* device =
        irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    routine(device, irp);
    return TRUE;
}

PVOID MmMapLockedPages(MDL* mdl, KPROCESSOR_MODE)
{
    if (mdl == nullptr) return nullptr;
    // Either flag means a system address is already recorded; otherwise the start address is
    // returned as it is.
    return (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) ? mdl->MappedSystemVa
                                                                                     : mdl->StartVa;
}
