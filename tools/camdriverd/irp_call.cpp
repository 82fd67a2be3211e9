// Request packets with buffered I/O: the system buffer carries the input and takes the output.
#include "irp_call.h"

#include <algorithm>
#include <cstring>

#include "kernel/pool.h"
#include "log.h"
#include "kernel/time.h"

namespace camdriverd {

// The packet, its buffers and the event its completion sets.
struct IrpOrphans::Call {
    // A notification event, set by the completion routine and waited on in 20 ms slices.
    KEVENT done{};
    IRP* irp = nullptr;
    void* buffer = nullptr;
    MDL* mdl = nullptr;
    // Wait trusts this flag, not the result of the event wait, to decide that the packet
    // completed.
    std::atomic<bool> completed{false};

    ~Call()
    {
        if (irp != nullptr) IoFreeIrp(irp);
        ExFreePool(mdl);
        ExFreePool(buffer);
    }
};

namespace {

// At dispatch level possibly: sets the event and keeps the packet for its sender.
NTSTATUS Completed(DEVICE_OBJECT*, IRP*, PVOID context)
{
    auto* call = static_cast<IrpOrphans::Call*>(context);
    call->completed.store(true);
    KeSetEvent(&call->done, IO_NO_INCREMENT, FALSE);
    // This status keeps the I/O manager from finishing the packet, so it stays valid for the
    // sender to read and for ~Call to free with IoFreeIrp.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Waits up to `limit` for the completion, looking at `cancel` (may be null) meanwhile.
bool Wait(IrpOrphans::Call& call, std::chrono::milliseconds limit, const std::atomic<bool>* cancel)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Waiting in slices of at most 20 ms lets a cancel be noticed between them.
        const auto slice = std::min(left, std::chrono::milliseconds(20));
        LARGE_INTEGER timeout{};
        // Relative timeouts are negative and counted in 100 ns units. Example: 20 ms becomes
        // -200000.
        timeout.QuadPart = -static_cast<LONGLONG>(std::max<long long>(slice.count(), 0)) * 10000;
        KeWaitForSingleObject(&call.done, Executive, KernelMode, FALSE, &timeout);
        if (call.completed.load()) return true;
        // The completion check comes before the deadline check, so a packet that completes in the
        // last slice still counts as done.
        if (left.count() <= 0 || (cancel != nullptr && cancel->load())) return false;
    }
}

}  // namespace

IrpOrphans::IrpOrphans() = default;

IrpOrphans::~IrpOrphans()
{
    std::lock_guard lock(mutex_);
    // A packet still out is left where the driver may yet write: never freed under it.
    for (auto& call : calls_) {
        if (call->completed.load()) continue;
        Log(Level::Warning, "a request packet the driver never completed is left allocated");
        // The Call is released without being freed, so the memory it owns stays valid while the
        // driver may still write to it.
        static_cast<void>(call.release());
    }
    // Calls that did complete are freed here.
    calls_.clear();
}

void IrpOrphans::Keep(std::unique_ptr<Call> call)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

IrpOutcome CallDevice(DEVICE_OBJECT* device, const IrpParameters& parameters, const std::atomic<bool>& cancel,
                      IrpOrphans& orphans)
{
    IrpOutcome outcome;
    auto call = std::make_unique<IrpOrphans::Call>();
    KeInitializeEvent(&call->done, NotificationEvent, FALSE);
    call->irp = IoAllocateIrp(device->StackSize, FALSE);
    // One buffer serves both directions. Example: with 8 bytes of input and room for 64 of output,
    // the buffer is 64 bytes, the first 8 are the input and the rest zero.
    const std::size_t size = std::max<std::size_t>(parameters.input.size(), parameters.outputSize);
    if (size > 0) call->buffer = ExAllocatePool(NonPagedPool, size);
    if (call->irp == nullptr || (size > 0 && call->buffer == nullptr)) {
        outcome.status = STATUS_INSUFFICIENT_RESOURCES;
        // On an early return the unique_ptr frees whatever was already allocated.
        return outcome;
    }
    if (size > 0) {
        std::memset(call->buffer, 0, size);
        if (!parameters.input.empty()) std::memcpy(call->buffer, parameters.input.data(), parameters.input.size());
    }
    IRP* irp = call->irp;
    // Whichever way the device does its I/O, the buffer is where it looks.
    irp->AssociatedIrp.SystemBuffer = call->buffer;
    irp->UserBuffer = call->buffer;
    const bool transfer = parameters.major == IRP_MJ_READ || parameters.major == IRP_MJ_WRITE;
    // An MDL describing the buffer is built only for reads and writes on direct-I/O devices that
    // have a buffer.
    if (transfer && size > 0 && (device->Flags & DO_DIRECT_IO) != 0) {
        call->mdl = static_cast<MDL*>(ExAllocatePool(NonPagedPool, sizeof(MDL)));
        if (call->mdl == nullptr) {
            outcome.status = STATUS_INSUFFICIENT_RESOURCES;
            return outcome;
        }
        *call->mdl = {nullptr, MDL_SOURCE_IS_NONPAGED_POOL, call->buffer, call->buffer, static_cast<ULONG>(size)};
        irp->MdlAddress = call->mdl;
    }
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = parameters.major;
    next->FileObject = parameters.file;
    if (parameters.major == IRP_MJ_READ) next->Parameters.Read.Length = parameters.outputSize;
    if (parameters.major == IRP_MJ_WRITE) next->Parameters.Write.Length = static_cast<ULONG>(parameters.input.size());
    if (parameters.major == IRP_MJ_DEVICE_CONTROL) {
        next->Parameters.DeviceIoControl.IoControlCode = parameters.code;
        next->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(parameters.input.size());
        next->Parameters.DeviceIoControl.OutputBufferLength = parameters.outputSize;
    }
    // The routine is set to run on success, on error and on cancel alike, so every completion sets
    // the event.
    IoSetCompletionRoutine(irp, Completed, call.get(), TRUE, TRUE, TRUE);
    IoCallDriver(device, irp);
    // After kIrpLimit or a cancel, the packet is cancelled, and then the code waits
    // kIrpCancelLimit with no cancel flag for the driver to give it back.
    if (!Wait(*call, kIrpLimit, &cancel)) {
        IoCancelIrp(irp);
        if (!Wait(*call, kIrpCancelLimit, nullptr)) {
            // A packet the driver still holds is kept in orphans, so its memory outlives this
            // call, and the caller gets STATUS_IO_TIMEOUT.
            orphans.Keep(std::move(call));
            outcome.status = STATUS_IO_TIMEOUT;
            return outcome;
        }
    }
    outcome.status = irp->IoStatus.Status;
    outcome.information = irp->IoStatus.Information;
    // Writes return no data, and data is copied out only on success.
    const bool returnsData = parameters.major == IRP_MJ_READ || parameters.major == IRP_MJ_DEVICE_CONTROL;
    if (returnsData && NT_SUCCESS(outcome.status)) {
        // Never believe a count beyond the buffer the driver was given.
        const std::size_t count = std::min<std::size_t>(outcome.information, parameters.outputSize);
        const auto* bytes = static_cast<const std::uint8_t*>(call->buffer);
        outcome.output.assign(bytes, bytes + count);
    }
    return outcome;
}

}  // namespace camdriverd
