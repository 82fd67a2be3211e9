// The still-image device: the device object a user-mode client opens beside the stream class,
// its one private request block, and the I/O controls it answers.
#pragma once

#include <atomic>
#include <cstddef>

#include "driver/device_extension.h"
#include "driver/srb_extension.h"
#include "driver/still_device_contract.h"
#include "kernel/io.h"
#include "kernel/ks.h"
#include "kernel/pool.h"
#include "kernel/stream_class.h"

class CDeviceExtension;
class SM;

// The still-image device object's extension. Handlers find the device context in its first
// word, like every request's; the marker tells the dispatch routines the object is ours.
struct StillDeviceExtension {
    CDeviceExtension* devExt;  // written by the create handler
    SM* sm;                    // written by the create handler
    ULONG marker;              // kStillImageMarker
    ULONG reserved[4];
    ULONG last;  // 0
};
// A request of the device object reaches its handlers through the context in the first word.
static_assert(offsetof(StillDeviceExtension, devExt) == 0);

// Threads: the dispatch routines run on client threads, one request at a time under
// `requestLock` (the request block, the extension record, the stream header and the input
// copy are single); the handlers they queue run on the worker while the client waits.
// resolutionIndex is atomic: a client's open-stream and the worker's run of the live stream set
// it while the other side may read it. The poll thread creates and deletes the device object
// (deviceObject, objectExtension) and clears the open flags; `opened`, `closed` and `owner` are
// atomic because the poll thread, the completion routines and the frame reader read them beside
// the client threads.
// The poll deletes the device object only while it holds `requestLock` (taken without waiting)
// and sees the client gone under it; Create, under the same lock, refuses a device object that
// is no longer `deviceObject`. So no open can take a device that is being deleted, and no
// device is deleted under an open that took it.
class StillImageDevice {
public:
    KERNEL_POOL_OBJECT

    StillImageDevice(DRIVER_OBJECT* driver, CDeviceExtension* devExt);
    ~StillImageDevice();

    NTSTATUS Create(DEVICE_OBJECT* device, IRP* irp);
    NTSTATUS Close(DEVICE_OBJECT* device, IRP* irp);
    NTSTATUS Read(DEVICE_OBJECT* device, IRP* irp);
    NTSTATUS Write(DEVICE_OBJECT* device, IRP* irp);
    NTSTATUS DeviceIoControl(DEVICE_OBJECT* device, IRP* irp);

    // The I/O controls; each returns the status block (status, bytes returned) the packet is
    // completed with.
    IO_STATUS_BLOCK ioctl_openStream(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_closeStream(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_start(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_DSCMode(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_compressMode(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_APDecompress(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_GetMirrorFlip(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_SetMirrorFlip(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_GetNightMode(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_SetNightMode(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_ComBufferWrite(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_ColorSetting(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_AE(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_AsicCommand(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_ColorDefault(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);
    IO_STATUS_BLOCK ioctl_GetFWVersion(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack);

    void initPseudoStreamInfo(int index);
    void initDataformatVideoinfoheader(int index);

    bool IsOpened() const { return std::atomic_ref<const ULONG>(opened).load() != 0; }
    bool IsClosed() const { return std::atomic_ref<const ULONG>(closed).load() != 0; }
    // The poll thread and Unload: the client has come and gone.
    void ClearOpenFlags();
    // The poll thread: the request lock if it is free now (no wait); false when a request has it.
    bool TryTakeRequestLock();
    void ReleaseRequestLock();

    StillDeviceExtension* objectExtension = nullptr;
    DEVICE_OBJECT* deviceObject = nullptr;
    std::atomic<LONG> resolutionIndex{0};
    UCHAR registerValue = 0;
    ULONG opened = 0;
    ULONG closed = 0;
    CDeviceExtension* devExt;
    HW_STREAM_REQUEST_BLOCK pseudoRequest{};
    KT400_SRB_EXTENSION pseudoExtension{};
    KSSTREAM_HEADER pseudoStreamHeader{};
    ULONG inputLength = 0;
    UCHAR* inputCopy = nullptr;
    KS_DATAFORMAT_VIDEOINFOHEADER dataFormat{};
    HW_STREAM_OBJECT pseudoStreamObject{};
    // The one client's open: its file object, null while none is open. A second open is
    // refused, and requests of any other file object never reach the shared request block.
    FILE_OBJECT* owner = nullptr;
    // Auto-reset event used as the lock of the request block (signalled = free).
    KEVENT requestLock{};

private:
    // Queues the request block with `command` and waits for the worker; false when the
    // worker still holds the block (it must not be touched again).
    bool Queue(DEVICE_OBJECT* device, SRB_COMMAND command, int isAdapter);
    // Copies the I/O control's input into inputCopy; false when no copy could be made.
    bool CopyInput(const void* input, ULONG length);
    // Queues a request that takes the input copy as its data.
    IO_STATUS_BLOCK QueueWithInputCopy(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack, SRB_COMMAND command);
    bool TakeRequestLock();
    bool OwnedBy(const IRP* irp) const;
    // Buffer of a direct-I/O read or write; false for none.
    static bool DirectBuffer(IRP* irp, UCHAR** address, ULONG* length);
    // The checks a read or write passes before it may use the request block: its client, its
    // buffer, the worker; then the request lock is taken. Anything but STATUS_SUCCESS is the
    // status to refuse the packet with (the lock is then not held).
    NTSTATUS BeginTransfer(IRP* irp, UCHAR** address, ULONG* length);
    bool stuck = false;  // a request never came back from the worker: the block stays with it
};

// True while a still-image client has the still-image device open.
bool StillImageClientOpen();

// The driver object's routines while the still-image device exists (Hook, Unhook).
NTSTATUS KT_Create(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS KT_Close(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS KT_Read(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS KT_Write(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS KT_DeviceIoControl(DEVICE_OBJECT* device, IRP* irp);
