// I/O manager stand-in: driver and device objects, the device namespace with symbolic links,
// request packets (IRPs) with stack locations and completion routines, call and completion.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/dispatcher.h"
#include "kernel/ntstatus.h"
#include "kernel/types.h"

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driverObject);

// Major function codes.
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Device object flags and types.
constexpr ULONG DO_BUFFERED_IO = 0x04;
constexpr ULONG DO_DIRECT_IO = 0x10;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x80;
constexpr ULONG FILE_DEVICE_UNKNOWN = 0x22;
constexpr ULONG FILE_DEVICE_KS = 0x2F;

// Stack location control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr KPRIORITY IO_NO_INCREMENT = 0;

struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject;  // first device of the driver; the rest chain by NextDevice
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    char DriverName[64];
};

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;
    ULONG Flags;
    ULONG Characteristics;
    ULONG DeviceType;
    CHAR StackSize;         // stack locations a request to this device needs
    PVOID DeviceExtension;  // zeroed, DeviceExtensionSize bytes, right behind the object
    ULONG DeviceExtensionSize;
    char Name[64];  // empty for an unnamed device
};

struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    PVOID FsContext;  // the driver's first context word per open
    PVOID FsContext2;
};

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

// Memory descriptor of a direct-I/O buffer.
constexpr USHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr USHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

struct MDL {
    MDL* Next;
    USHORT MdlFlags;
    PVOID MappedSystemVa;  // valid when MdlFlags has MDL_MAPPED_TO_SYSTEM_VA or MDL_SOURCE_IS_NONPAGED_POOL
    PVOID StartVa;
    ULONG ByteCount;
};

// The buffer's system address (the stand-in's memory is always addressable).
PVOID MmMapLockedPages(MDL* mdl, KPROCESSOR_MODE accessMode);

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // Kept as separate members (not overlaid) so filling one view never clobbers another.
    struct {
        struct {
            ULONG Length;
            LARGE_INTEGER ByteOffset;
        } Read, Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

struct IRP {
    USHORT Size;  // bytes of the packet including its stack locations
    MDL* MdlAddress;
    union {
        IRP* MasterIrp;
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    BOOLEAN PendingReturned;
    BOOLEAN Cancel;
    CHAR StackCount;
    CHAR CurrentLocation;  // StackCount + 1 before the first IofCallDriver
    PVOID UserBuffer;
    IO_STATUS_BLOCK* UserIosb;
    KEVENT* UserEvent;
    PDRIVER_CANCEL CancelRoutine;
    ULONG AllocationFlags;     // the I/O manager's own bookkeeping
    IO_STACK_LOCATION* Stack;  // StackCount locations right behind the packet
};

// Packets and drivers.
USHORT IoSizeOfIrp(CHAR stackSize);
// From non-paged pool; null when none. Free with IoFreeIrp.
IRP* IoAllocateIrp(CHAR stackSize, BOOLEAN chargeQuota);
// Clears a packet of packetSize bytes (IoSizeOfIrp(stackSize)) for reuse.
void IoInitializeIrp(IRP* irp, USHORT packetSize, CHAR stackSize);
void IoFreeIrp(IRP* irp);
// A device-control packet for deviceObject, completed into *ioStatus and event and freed by
// the I/O manager itself. Buffers are copied through AssociatedIrp.SystemBuffer
// (buffered method); internal requests carry their arguments in the next stack location.
IRP* IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, KEVENT* event, IO_STATUS_BLOCK* ioStatus);

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp)
{
    return &irp->Stack[irp->CurrentLocation - 1];
}
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp)
{
    return &irp->Stack[irp->CurrentLocation - 2];
}
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel);
void IoMarkIrpPending(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSkipCurrentIrpStackLocation(IRP* irp);

// Passes the packet to deviceObject's driver at its next stack location; returns what the
// driver's dispatch routine returns (STATUS_PENDING when it completes later).
NTSTATUS IofCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp);
inline NTSTATUS IoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp)
{
    return IofCallDriver(deviceObject, irp);
}
// Runs the completion routines from the current location upward. A routine that returns
// STATUS_MORE_PROCESSING_REQUIRED takes the packet back (it may reuse or free it).
void IofCompleteRequest(IRP* irp, KPRIORITY priorityBoost);
inline void IoCompleteRequest(IRP* irp, KPRIORITY priorityBoost)
{
    IofCompleteRequest(irp, priorityBoost);
}

// Cancellation: the driver holding a pending packet sets a cancel routine; IoCancelIrp sets
// Cancel and calls it (once). Returns the previous routine.
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
BOOLEAN IoCancelIrp(IRP* irp);

// Device objects: the object and its zeroed extension come from non-paged pool. A name
// puts the object into the device namespace; a second object of the same name is refused.
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driverObject, ULONG deviceExtensionSize, const char* deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive, DEVICE_OBJECT** deviceObject);
void IoDeleteDevice(DEVICE_OBJECT* deviceObject);
NTSTATUS IoCreateSymbolicLink(const char* symbolicLinkName, const char* deviceName);
NTSTATUS IoDeleteSymbolicLink(const char* symbolicLinkName);

namespace kernel {

// Host side of the I/O manager: what the loader and the device hosts do.
// A driver object whose dispatch table answers STATUS_INVALID_DEVICE_REQUEST everywhere.
DRIVER_OBJECT* IoCreateDriverObject(const char* name);
void IoDeleteDriverObject(DRIVER_OBJECT* driverObject);
// The device a name or link names (links are followed), or null. The pointer is valid until
// the device is deleted; hosts serialise lookups with the driver's deletions.
DEVICE_OBJECT* IoLookupDevice(const char* name);
// As IoLookupDevice, with a reference taken: the object stays allocated (though a delete takes it
// out of the namespace at once) until IoDereferenceDevice drops the last reference.
DEVICE_OBJECT* IoReferenceDevice(const char* name);
void IoDereferenceDevice(DEVICE_OBJECT* deviceObject);
// True once the driver deleted a device that is still referenced: no request may go to it.
bool IoDeviceDeletePending(DEVICE_OBJECT* deviceObject);
// The symbolic link names that start with `prefix` (e.g. "\\DosDevices\\"), sorted.
std::vector<std::string> IoListSymbolicLinks(const char* prefix);
// Called (from whichever thread changed it, possibly at dispatch level, so it must not block)
// after every creation or deletion of a link or named device; an empty function removes it.
// One observer at a time: false when another is set.
bool IoSetNamespaceObserver(std::function<void()> observer);

}  // namespace kernel
