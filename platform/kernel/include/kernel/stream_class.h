// Stream-class interface of a minidriver: registration record, request blocks, stream
// objects and headers, completion notifications and the master-clock query.
#pragma once

#include "kernel/io.h"
#include "kernel/ntstatus.h"
#include "kernel/types.h"

// Request codes (Command). Stream requests 0-16, adapter requests 0x100-0x10D; a minidriver's
// private requests use codes of its own above these.
using SRB_COMMAND = ULONG;
constexpr SRB_COMMAND SRB_READ_DATA = 0;
constexpr SRB_COMMAND SRB_WRITE_DATA = 1;
constexpr SRB_COMMAND SRB_GET_STREAM_STATE = 2;
constexpr SRB_COMMAND SRB_SET_STREAM_STATE = 3;
constexpr SRB_COMMAND SRB_SET_STREAM_PROPERTY = 4;
constexpr SRB_COMMAND SRB_GET_STREAM_PROPERTY = 5;
constexpr SRB_COMMAND SRB_OPEN_MASTER_CLOCK = 6;
constexpr SRB_COMMAND SRB_INDICATE_MASTER_CLOCK = 7;
constexpr SRB_COMMAND SRB_UNKNOWN_STREAM_COMMAND = 8;
constexpr SRB_COMMAND SRB_SET_STREAM_RATE = 9;
constexpr SRB_COMMAND SRB_PROPOSE_DATA_FORMAT = 10;
constexpr SRB_COMMAND SRB_CLOSE_MASTER_CLOCK = 11;
constexpr SRB_COMMAND SRB_PROPOSE_STREAM_RATE = 12;
constexpr SRB_COMMAND SRB_SET_DATA_FORMAT = 13;
constexpr SRB_COMMAND SRB_GET_DATA_FORMAT = 14;
constexpr SRB_COMMAND SRB_BEGIN_FLUSH = 15;
constexpr SRB_COMMAND SRB_END_FLUSH = 16;
constexpr SRB_COMMAND SRB_GET_STREAM_INFO = 0x100;
constexpr SRB_COMMAND SRB_OPEN_STREAM = 0x101;
constexpr SRB_COMMAND SRB_CLOSE_STREAM = 0x102;
constexpr SRB_COMMAND SRB_OPEN_DEVICE_INSTANCE = 0x103;
constexpr SRB_COMMAND SRB_CLOSE_DEVICE_INSTANCE = 0x104;
constexpr SRB_COMMAND SRB_GET_DEVICE_PROPERTY = 0x105;
constexpr SRB_COMMAND SRB_SET_DEVICE_PROPERTY = 0x106;
constexpr SRB_COMMAND SRB_INITIALIZE_DEVICE = 0x107;
constexpr SRB_COMMAND SRB_CHANGE_POWER_STATE = 0x108;
constexpr SRB_COMMAND SRB_UNINITIALIZE_DEVICE = 0x109;
constexpr SRB_COMMAND SRB_UNKNOWN_DEVICE_COMMAND = 0x10A;
constexpr SRB_COMMAND SRB_PAGING_OUT_DRIVER = 0x10B;
constexpr SRB_COMMAND SRB_GET_DATA_INTERSECTION = 0x10C;
constexpr SRB_COMMAND SRB_INITIALIZATION_COMPLETE = 0x10D;

enum KSSTATE : LONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };

enum DEVICE_POWER_STATE : LONG {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
};

// Option flags of a stream header.
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x0001;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x0002;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x0004;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x0008;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x0010;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x0040;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x0100;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x0200;

struct KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};

// One buffer of a data request.
struct KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;  // room in Data
    ULONG DataUsed;     // bytes filled
    PVOID Data;
    ULONG OptionsFlags;
};

// Records whose contents belong to the format and property code; the request block only
// carries pointers to them.
struct KSDATAFORMAT;
struct HW_STREAM_DESCRIPTOR;
struct STREAM_PROPERTY_DESCRIPTOR;
struct STREAM_DATA_INTERSECT_INFO;

struct HW_STREAM_REQUEST_BLOCK;
using PHW_RECEIVE_DEVICE_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_CANCEL_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_REQUEST_TIMEOUT_HANDLER = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_RECEIVE_STREAM_DATA_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);
using PHW_RECEIVE_STREAM_CONTROL_SRB = void (*)(HW_STREAM_REQUEST_BLOCK* srb);

struct HW_CLOCK_OBJECT {
    PVOID HwClockFunction;
    ULONG ClockSupportFlags;
};

struct HW_STREAM_OBJECT {
    ULONG SizeOfThisPacket;
    ULONG StreamNumber;
    PVOID HwStreamExtension;
    PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
    PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
    HW_CLOCK_OBJECT HwClockObject;
    BOOLEAN Dma;
    BOOLEAN Pio;
    PVOID HwDeviceExtension;
    ULONG StreamHeaderMediaSpecific;
    ULONG StreamHeaderWorkspace;
    BOOLEAN Allocator;
    PVOID HwEventRoutine;
};

struct PORT_CONFIGURATION_INFORMATION {
    ULONG SizeOfThisPacket;
    PVOID HwDeviceExtension;
    DEVICE_OBJECT* ClassDeviceObject;
    DEVICE_OBJECT* PhysicalDeviceObject;  // where the minidriver sends its USB requests
    ULONG NumberOfAccessRanges;
    PVOID AccessRanges;
    ULONG StreamDescriptorSize;  // set by the minidriver at initialization
    IRP* Irp;
    DEVICE_OBJECT* RealPhysicalDeviceObject;
};

struct HW_STREAM_REQUEST_BLOCK {
    ULONG SizeOfThisPacket;
    SRB_COMMAND Command;
    NTSTATUS Status;
    HW_STREAM_OBJECT* StreamObject;
    PVOID HwDeviceExtension;
    PVOID SRBExtension;  // PerRequestExtensionSize bytes, zeroed, owned by the class
    union {
        KSSTREAM_HEADER* DataBufferArray;
        HW_STREAM_DESCRIPTOR* StreamBuffer;
        KSSTATE StreamState;
        STREAM_PROPERTY_DESCRIPTOR* PropertyInfo;
        KSDATAFORMAT* OpenFormat;
        PORT_CONFIGURATION_INFORMATION* ConfigInfo;
        HANDLE MasterClockHandle;
        DEVICE_POWER_STATE DeviceState;
        STREAM_DATA_INTERSECT_INFO* IntersectInfo;
        PVOID Data;
    } CommandData;
    ULONG NumberOfBuffers;
    // Seconds left; the class counts it down while the request is out. Once the request has
    // been handed over, change it only with InterlockedExchange (the class's timer reads it).
    ULONG TimeoutCounter;
    ULONG TimeoutOriginal;
    HW_STREAM_REQUEST_BLOCK* NextSRB;
    IRP* Irp;
    ULONG Flags;
    PVOID HwInstanceExtension;
    union {
        ULONG NumberOfBytesToTransfer;
        ULONG ActualBytesTransferred;
    };
};

struct HW_INITIALIZATION_DATA {
    ULONG HwInitializationDataSize;  // sizeof(HW_INITIALIZATION_DATA)
    PVOID HwInterrupt;
    PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
    PHW_CANCEL_SRB HwCancelPacket;
    PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
    ULONG DeviceExtensionSize;
    ULONG PerRequestExtensionSize;
    ULONG PerStreamExtensionSize;
    ULONG FilterInstanceExtensionSize;
    BOOLEAN BusMasterDMA;
    BOOLEAN Dma24BitAddresses;
    ULONG BufferAlignment;
    BOOLEAN TurnOffSynchronization;
    ULONG DmaBufferSize;
};

enum TIME_FUNCTION : LONG { TIME_GET_STREAM_TIME = 0, TIME_READ_ONBOARD_CLOCK = 1, TIME_SET_ONBOARD_CLOCK = 2 };

struct HW_TIME_CONTEXT {
    PVOID HwDeviceExtension;
    HW_STREAM_OBJECT* HwStreamObject;
    TIME_FUNCTION Function;
    ULONGLONG Time;        // stream time, 100-ns units
    ULONGLONG SystemTime;  // KeQuerySystemTime at the same moment
};

enum STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE : LONG { DeviceRequestComplete = 2 };
enum STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE : LONG { StreamRequestComplete = 2 };

// Registers the minidriver's entries; STATUS_INVALID_PARAMETER for a record of the wrong
// size or without a receive routine. The class then installs its own dispatch routines in
// the driver object.
NTSTATUS StreamClassRegisterAdapter(DRIVER_OBJECT* driverObject, PVOID registryPath,
                                    HW_INITIALIZATION_DATA* hwInitializationData);
// Completion of an adapter request or of a stream request, with the Status in the block.
void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType, PVOID hwDeviceExtension,
                                   HW_STREAM_REQUEST_BLOCK* srb);
void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                                   HW_STREAM_OBJECT* streamObject, HW_STREAM_REQUEST_BLOCK* srb);
// Current time of a master clock: stream time since the clock started, in 100-ns units.
void StreamClassQueryMasterClockSync(HANDLE masterClockHandle, HW_TIME_CONTEXT* timeContext);
