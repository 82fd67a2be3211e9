// The still-image device's test client: packets built as the I/O manager builds them.
#include "still_client.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace driver_test {

namespace {

// Keeps what a packet points to alive while the device may still use it.
struct Packet {
    // Freed by the destructor. Because the packet is shared with the sending thread, the IRP lives
    // until both the waiter and the thread have let go.
    IRP* irp = nullptr;
    std::vector<std::uint8_t> system;  // the buffered I/O controls' system buffer
    std::vector<std::uint8_t> direct;  // the direct-I/O buffer of a read or write
    MDL mdl{};
    // Set once, by the completion routine, when the device finishes the IRP.
    std::promise<void> done;
    ~Packet() { IoFreeIrp(irp); }
};

NTSTATUS Completed(DEVICE_OBJECT*, IRP*, PVOID context)
{
    static_cast<Packet*>(context)->done.set_value();
    // Stops further completion processing, so the IRP stays owned by the packet and is freed only
    // in ~Packet.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

bool StillClient::DevicePresent()
{
    return kernel::IoLookupDevice(kStillLink) != nullptr;
}

StillClient::~StillClient()
{
    Release();
}

void StillClient::Release()
{
    // Drops the reference taken in Look, so repeated Look or Close calls do not leak references.
    if (device_ != nullptr) kernel::IoDereferenceDevice(device_);
    device_ = nullptr;
}

NTSTATUS StillClient::Open()
{
    // A missing device is reported as a name not found, and no create packet is sent.
    return Look() ? Create() : STATUS_OBJECT_NAME_NOT_FOUND;
}

bool StillClient::Look()
{
    Release();
    device_ = kernel::IoReferenceDevice(kStillLink);
    return device_ != nullptr;
}

NTSTATUS StillClient::Create()
{
    if (device_ == nullptr) return STATUS_INVALID_DEVICE_STATE;
    // The file object is reset on every Create so that nothing from an earlier open carries over.
    file_ = FILE_OBJECT{};
    file_.DeviceObject = device_;
    file_.FsContext = &file_;  // the device must clear it
    const StillResult result = Send(IRP_MJ_CREATE, 0, {}, 0, 0, {}, false);
    return result.status;
}

NTSTATUS StillClient::Close()
{
    if (device_ == nullptr) return STATUS_INVALID_DEVICE_STATE;
    const NTSTATUS status = Send(IRP_MJ_CLOSE, 0, {}, 0, 0, {}, false).status;
    Release();
    return status;
}

StillResult StillClient::Control(ULONG code, const std::vector<std::uint8_t>& input, ULONG outputLength)
{
    // One buffer serves as both input and output. For example, 3 input bytes with an output length
    // of 2 give a 3-byte buffer with the input copied to its start.
    std::vector<std::uint8_t> system(std::max<std::size_t>(input.size(), outputLength), 0);
    std::copy(input.begin(), input.end(), system.begin());
    StillResult result =
        Send(IRP_MJ_DEVICE_CONTROL, code, std::move(system), static_cast<ULONG>(input.size()), outputLength, {}, false);
    // The I/O manager copies back what the device reported, never more than the output holds.
    result.data.resize(NT_SUCCESS(result.status) ? std::min<ULONG_PTR>(result.bytes, outputLength) : 0);
    return result;
}

StillResult StillClient::Read(ULONG length)
{
    // Filling with 0xEE lets tests tell bytes the device wrote from bytes it left alone. A zero
    // length is sent without an MDL.
    StillResult result = Send(IRP_MJ_READ, 0, {}, length, 0, std::vector<std::uint8_t>(length, 0xEE), length != 0);
    // The data is trimmed to the byte count the device reported.
    result.data.resize(std::min<std::size_t>(result.bytes, result.data.size()));
    return result;
}

StillResult StillClient::ReadWithoutBuffer()
{
    return Send(IRP_MJ_READ, 0, {}, 0, 0, {}, false);
}

NTSTATUS StillClient::Write(const std::vector<std::uint8_t>& bytes, ULONG_PTR* written)
{
    // An empty write is sent without an MDL, and the reported byte count is passed back even on
    // failure.
    const StillResult result = Send(IRP_MJ_WRITE, 0, {}, static_cast<ULONG>(bytes.size()), 0, bytes, !bytes.empty());
    *written = result.bytes;
    return result.status;
}

StillResult StillClient::Send(UCHAR major, ULONG code, std::vector<std::uint8_t> system, ULONG inputLength,
                              ULONG outputLength, std::vector<std::uint8_t> direct, bool withMdl)
{
    StillResult result;
    if (device_ == nullptr) {
        result.status = STATUS_INVALID_DEVICE_STATE;
        return result;
    }
    // Shared with the sending thread, which may outlive a timed-out wait.
    auto packet = std::make_shared<Packet>();
    packet->system = std::move(system);
    packet->direct = std::move(direct);
    packet->mdl.MdlFlags = MDL_MAPPED_TO_SYSTEM_VA;
    packet->mdl.MappedSystemVa = packet->direct.data();
    packet->mdl.StartVa = packet->direct.data();
    packet->mdl.ByteCount = static_cast<ULONG>(packet->direct.size());
    // One stack location more than the device needs, so the completion routine set on the next
    // location has a level to run from.
    packet->irp = IoAllocateIrp(static_cast<CHAR>(device_->StackSize + 1), FALSE);
    IRP* irp = packet->irp;
    irp->AssociatedIrp.SystemBuffer = packet->system.empty() ? nullptr : packet->system.data();
    irp->MdlAddress = withMdl ? &packet->mdl : nullptr;
    IoSetCompletionRoutine(irp, Completed, packet.get(), TRUE, TRUE, TRUE);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = &file_;
    next->Parameters.Read.Length = inputLength;
    next->Parameters.Write.Length = inputLength;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    std::future<void> done = packet->done.get_future();
    DEVICE_OBJECT* device = device_;
    // The thread holds its own reference to the packet, so buffers and the IRP stay valid even if
    // the wait below gives up.
    std::thread([packet, device] { IoCallDriver(device, packet->irp); }).detach();
    // After kLimit the caller gets STATUS_IO_TIMEOUT and the IRP is left to finish on its own
    // thread.
    if (done.wait_for(kLimit) != std::future_status::ready) {
        result.status = STATUS_IO_TIMEOUT;
        return result;
    }
    result.status = irp->IoStatus.Status;
    result.bytes = irp->IoStatus.Information;
    // Reads return the direct buffer; every other request returns the system buffer, which is
    // empty for writes.
    result.data = major == IRP_MJ_READ ? packet->direct : packet->system;
    return result;
}

}  // namespace driver_test
