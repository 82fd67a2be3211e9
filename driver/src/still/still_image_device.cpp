// The still-image device's open, close, read and write, and the private request block they queue.
#include "driver/still_image_device.h"

#include <algorithm>
#include <cstring>

#include "driver/device_extension.h"
#include "driver/event_table.h"
#include "driver/globals.h"
#include "driver/sm.h"
#include "driver/stream_formats.h"

namespace {

// How long a request waits for the one before it to leave the request block: longer than a
// read or a command can take (both bounded by their own waits).
constexpr LONGLONG kRequestLockWait = -150000000;  // 15 s
constexpr ULONG kDataRangeHeaderOffset = 208;      // the video-info header inside a data range
static_assert(offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) == kDataRangeHeaderOffset);

NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR bytes)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = bytes;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

bool SerializerGone()
{
    SM* sm = CurrentSerializer();
    return sm == nullptr || std::atomic_ref<ULONG>(sm->removalPending).load() != 0;
}

}  // namespace

StillImageDevice::StillImageDevice(DRIVER_OBJECT*, CDeviceExtension* context) : devExt(context)
{
    KeInitializeEvent(&requestLock, SynchronizationEvent, TRUE);
}

StillImageDevice::~StillImageDevice()
{
    ExFreePool(inputCopy);
    inputCopy = nullptr;
}

void StillImageDevice::ClearOpenFlags()
{
    std::atomic_ref<ULONG>(opened).store(0);
    std::atomic_ref<ULONG>(closed).store(0);
}

bool StillImageClientOpen()
{
    return g_sid != nullptr && g_sid->IsOpened();
}

void StillImageDevice::initDataformatVideoinfoheader(int index)
{
    const KS_DATARANGE_VIDEO& row = StreamFormat[index];
    std::memcpy(&dataFormat.DataFormat, &row.DataRange, sizeof(dataFormat.DataFormat));
    std::memcpy(&dataFormat.VideoInfoHeader, &row.VideoInfoHeader, sizeof(dataFormat.VideoInfoHeader));
    // The record is a data format, not a range: its size says how far it reaches.
    dataFormat.DataFormat.FormatSize = sizeof(dataFormat);
}

void StillImageDevice::initPseudoStreamInfo(int index)
{
    std::memset(&pseudoStreamHeader, 0, sizeof(pseudoStreamHeader));
    pseudoStreamHeader.Size = sizeof(pseudoStreamHeader);
    initDataformatVideoinfoheader(index);
    std::memset(&pseudoStreamObject, 0, sizeof(pseudoStreamObject));
    pseudoStreamObject.SizeOfThisPacket = sizeof(pseudoStreamObject);
    pseudoStreamObject.StreamNumber = 0;
    pseudoStreamObject.Dma = FALSE;
    pseudoStreamObject.Pio = TRUE;
    pseudoStreamObject.HwDeviceExtension = objectExtension;
}

bool StillImageDevice::TakeRequestLock()
{
    LARGE_INTEGER limit;
    limit.QuadPart = kRequestLockWait;
    return KeWaitForSingleObject(&requestLock, Executive, KernelMode, FALSE, &limit) == STATUS_SUCCESS;
}

bool StillImageDevice::TryTakeRequestLock()
{
    LARGE_INTEGER now;
    now.QuadPart = 0;
    return KeWaitForSingleObject(&requestLock, Executive, KernelMode, FALSE, &now) == STATUS_SUCCESS;
}

void StillImageDevice::ReleaseRequestLock()
{
    KeSetEvent(&requestLock, IO_NO_INCREMENT, FALSE);
}

bool StillImageDevice::OwnedBy(const IRP* irp) const
{
    const FILE_OBJECT* file = irp->Stack[irp->CurrentLocation - 1].FileObject;
    return file != nullptr && std::atomic_ref<FILE_OBJECT* const>(owner).load() == file;
}

bool StillImageDevice::Queue(DEVICE_OBJECT* device, SRB_COMMAND command, int isAdapter)
{
    SM* sm = CurrentSerializer();
    if (stuck || sm == nullptr) {
        pseudoRequest.Status = STATUS_UNSUCCESSFUL;
        return !stuck;
    }
    pseudoRequest.SizeOfThisPacket = sizeof(pseudoRequest);
    pseudoRequest.Command = command;
    pseudoRequest.Status = STATUS_SUCCESS;
    pseudoRequest.HwDeviceExtension = device->DeviceExtension;
    pseudoExtension = KT400_SRB_EXTENSION{};
    pseudoExtension.srb = &pseudoRequest;
    pseudoExtension.flags = 0;
    if (!sm->InsertEventSync(&pseudoExtension, isAdapter)) {
        // The worker still holds the block: no later request may reuse it.
        stuck = true;
        pseudoRequest.Status = STATUS_IO_TIMEOUT;
        return false;
    }
    return true;
}

bool StillImageDevice::DirectBuffer(IRP* irp, UCHAR** address, ULONG* length)
{
    MDL* mdl = irp->MdlAddress;
    if (mdl == nullptr) return false;
    *length = mdl->ByteCount;
    *address = static_cast<UCHAR*>((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
                                       ? mdl->MappedSystemVa
                                       : MmMapLockedPages(mdl, KernelMode));
    return *address != nullptr && *length != 0;
}

NTSTATUS StillImageDevice::BeginTransfer(IRP* irp, UCHAR** address, ULONG* length)
{
    if (!OwnedBy(irp)) return STATUS_ACCESS_DENIED;
    if (!DirectBuffer(irp, address, length)) return STATUS_INVALID_BUFFER_SIZE;
    if (SerializerGone()) return STATUS_UNSUCCESSFUL;
    if (!TakeRequestLock()) return STATUS_IO_TIMEOUT;
    return STATUS_SUCCESS;
}

NTSTATUS StillImageDevice::Create(DEVICE_OBJECT* device, IRP* irp)
{
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (!TakeRequestLock()) return Complete(irp, STATUS_IO_TIMEOUT, 0);
    // The poll deleted this object while the open waited for the lock (the caller's reference
    // keeps its memory): it is gone for this client, as it would be without a StillImageDevice.
    if (std::atomic_ref<DEVICE_OBJECT*>(deviceObject).load() != device) {
        ReleaseRequestLock();
        return Complete(irp, STATUS_DELETE_PENDING, 0);
    }
    // One client at a time: the request block, the stream and the camera mode are shared.
    if (std::atomic_ref<FILE_OBJECT*>(owner).load() != nullptr) {
        ReleaseRequestLock();
        return Complete(irp, STATUS_SHARING_VIOLATION, 0);
    }
    if (file != nullptr) file->FsContext = nullptr;
    Queue(device, SRB_PRIVATE_STILL_OPEN, 0);
    const NTSTATUS status = pseudoRequest.Status;
    if (NT_SUCCESS(status)) {
        std::atomic_ref<FILE_OBJECT*>(owner).store(file);
        // The device goes only after this client has closed it.
        std::atomic_ref<ULONG>(closed).store(0);
    }
    std::atomic_ref<ULONG>(opened).store(1);
    ReleaseRequestLock();
    return Complete(irp, status, 0);
}

NTSTATUS StillImageDevice::Close(DEVICE_OBJECT* device, IRP* irp)
{
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (!TakeRequestLock()) return Complete(irp, STATUS_IO_TIMEOUT, 0);
    FILE_OBJECT* holder = std::atomic_ref<FILE_OBJECT*>(owner).load();
    // The close of a refused open leaves the client that has the device alone.
    if (holder != nullptr && holder != file) {
        ReleaseRequestLock();
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (CurrentSerializer() != nullptr) {
        Queue(device, SRB_PRIVATE_STILL_CLOSE, 1);
        status = pseudoRequest.Status;
    }
    std::atomic_ref<FILE_OBJECT*>(owner).store(nullptr);
    std::atomic_ref<ULONG>(closed).store(1);
    ReleaseRequestLock();
    return Complete(irp, status, 0);
}

NTSTATUS StillImageDevice::Read(DEVICE_OBJECT* device, IRP* irp)
{
    UCHAR* address = nullptr;
    ULONG length = 0;
    if (const NTSTATUS refused = BeginTransfer(irp, &address, &length); refused != STATUS_SUCCESS)
        return Complete(irp, refused, 0);
    pseudoStreamHeader = KSSTREAM_HEADER{};
    pseudoStreamHeader.Size = sizeof(pseudoStreamHeader);
    pseudoStreamHeader.FrameExtent = length;
    pseudoStreamHeader.DataUsed = 0;
    pseudoStreamHeader.Data = address;
    pseudoRequest.CommandData.DataBufferArray = &pseudoStreamHeader;
    pseudoRequest.NumberOfBuffers = 1;
    pseudoRequest.ActualBytesTransferred = 0;
    Queue(device, SRB_PRIVATE_STILL_READ, 0);
    const NTSTATUS status = pseudoRequest.Status;
    // Never more than the buffer holds, whatever the handler counted.
    const ULONG bytes = status == STATUS_SUCCESS ? std::min(pseudoRequest.ActualBytesTransferred, length) : 0;
    ReleaseRequestLock();
    return Complete(irp, status, bytes);
}

NTSTATUS StillImageDevice::Write(DEVICE_OBJECT* device, IRP* irp)
{
    UCHAR* address = nullptr;
    ULONG length = 0;
    if (const NTSTATUS refused = BeginTransfer(irp, &address, &length); refused != STATUS_SUCCESS)
        return Complete(irp, refused, 0);
    // The handler copies the bytes into the work buffer on the worker, which owns that buffer.
    pseudoRequest.CommandData.Data = address;
    pseudoRequest.NumberOfBytesToTransfer = length;
    Queue(device, SRB_PRIVATE_STILL_WRITE, 1);
    const NTSTATUS status = pseudoRequest.Status;
    ReleaseRequestLock();
    return Complete(irp, status, NT_SUCCESS(status) ? length : 0);
}
