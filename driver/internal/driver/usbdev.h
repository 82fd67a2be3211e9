// The driver's USB device object: channel state and switches, frame ring and assembly, synchronous USB requests.
#pragma once

#include <atomic>

#include "driver/asic_sensor_control.h"
#include "driver/transfer_objects.h"
#include "imagelib/shell.h"
#include "kernel/dispatcher.h"
#include "kernel/pool.h"
#include "kernel/usb.h"

class CDeviceExtension;
class CIoIrp;
class USBINFO;

// Wire format of the video stream: every frame starts with this marker, then its 6-byte header.
constexpr int kMarkerBytes = 6;
constexpr UCHAR kStartMarker[kMarkerBytes] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
constexpr int kHeaderBytes = 6;
constexpr int kAeRecordBytes = 2 * kHeaderBytes;

// Frame ring geometry and limits.
constexpr int kMaxSlots = 2;
constexpr LONG kRingWidth = 648;
constexpr LONG kRingHeight = 486;
constexpr ULONG kMaxFrameBytes = 307212;
constexpr ULONG kSequenceWrap = 66666666;
constexpr ULONG kSearchMissLimit = 3000;     // isochronous packets without a marker
constexpr ULONG kEmptyBulkLimit = 2000;      // empty bulk transfers in a row inside a frame
constexpr ULONG kBulkRateCompletions = 334;  // bulk completions per frame-rate measurement
constexpr ULONG kQualityDefaultPackets = 100;
constexpr int kReaderScanSlots = 20;
constexpr LONG kFramesReadyLimit = 2;
constexpr LONGLONG kFrameWaitStill = -10000000;  // 1 s

// Slot states.
constexpr LONG kSlotFree = 0;
constexpr LONG kSlotReady = 1;
constexpr LONG kSlotTaken = 2;
constexpr LONG kSlotFilling = 4;
constexpr LONG kSlotFillingOverReady = 5;

// Channel states.
constexpr ULONG kChannelStopped = 0;
constexpr ULONG kChannelPaused = 2;
constexpr ULONG kChannelRunning = 3;

// Error word bits.
constexpr ULONG kErrorNoRequestPacket = 0x02;
constexpr ULONG kErrorRequestFailed = 0x20;

// Reset kinds: 1 and 3 recover or give up on the camera, 3 also marks the device failed when
// the camera is gone; the completion routines ask for kind 3.
constexpr ULONG kResetKindRecover = 1;
constexpr ULONG kResetKindTransport = 3;
// Reset requests handled since the last clear before the device is given up.
constexpr ULONG kResetLimit = 3;
// Failed channel starts at which a run gives up instead of resetting the port and retrying.
constexpr ULONG kStartFailureLimit = 2;

// Pauses of the camera programming on the run path, 100-ns units (relative).
constexpr LONGLONG kAfterAsicWait = -2000000;    // 200 ms
constexpr LONGLONG kAfterSensorWait = -1000000;  // 100 ms

// Synchronous request limits, 100-ns units (relative).
constexpr LONGLONG kSyncRequestWait = -15000000;  // 1.5 s
constexpr LONGLONG kPortResetWait = -20000000;    // 2 s

// Controller register access: the default-pipe vendor requests.
constexpr UCHAR kRegisterWriteRequestType = 0x41;
constexpr UCHAR kRegisterWriteRequest = 0x08;
constexpr UCHAR kRegisterReadRequestType = 0xC1;
constexpr UCHAR kRegisterReadRequest = 0x00;
constexpr int kControlBusyLooks = 50;
constexpr LONGLONG kControlBusyStep = -30000;  // 3 ms

struct FRAME_SLOT {
    LONG state;
    UCHAR* buffer;
    LONGLONG time;
    ULONG length;
    ULONG quality;
    ULONG sequence;
};

// Where the frame assembler stands in the byte stream.
enum class ParseState : ULONG {
    Searching = 0,   // looking for a frame start marker
    MarkerSeen = 1,  // a marker was seen, or an empty packet paused the frame: the next bytes start or resume it
    InFrame = 2,
};
// What the assembler does with the packets of the frame it is in.
enum class FrameStep : ULONG {
    None = 0,
    FirstBytes = 1,  // the frame's first packet: its data starts behind the marker
    Copying = 2,     // copying until the end marker
    EndSeen = 3,     // the frame has ended; its next header is still being collected
};

// Threads: the worker runs every method apart from the completion routines and DPCs of the
// transfer pools (dispatch level: frame assembly, InsertHwReset), the exposure thread's command
// traffic (ASIC_Communication, serialized by `busy`) and the still-image side's synchronous
// requests. Shared with dispatch level, always through std::atomic_ref or interlocked calls:
// unplugged, resetRequests, snapshotFlag, reportedFrameInterval, the slot states and the
// framesReady semaphore. The flags the still-client poll thread reads (fullInitOnRun, dscMode,
// cameraStarted, cameraInitialised, busy, videoRunning, speedModeChanging) are atomic, and so is
// deviceReady, which the poll clears when it cannot create the still-image device; the assembly
// state belongs to the completion routines alone while the pools run. channelState,
// buffersAllocated and the ring pointers change only on the worker while the pools are stopped.
class USBDEV {
public:
    KERNEL_POOL_OBJECT

    explicit USBDEV(CDeviceExtension* devExt);
    ~USBDEV();

    // Device and channel.
    NTSTATUS hwStartDevice();
    NTSTATUS hwStopDevice();
    NTSTATUS hwOpenChannel(ULONG* packetSize);
    NTSTATUS hwInitChannel(ULONG size);
    NTSTATUS hwCloseChannel();
    NTSTATUS hwStartChannel();
    NTSTATUS hwStopChannel();
    NTSTATUS hwPauseChannel();
    NTSTATUS OpenStream(ULONG* packetSize);
    NTSTATUS InitStream(ULONG packetSize);
    NTSTATUS ShutdownStream();
    NTSTATUS CloseStream();
    NTSTATUS PreSetDataFormat();
    NTSTATUS SetDataFormat();
    int AllocateUSBBuffer();
    void FreeUSBBuffer();
    void FreeUSBBuffer_Fail();
    void allocateDispatchObjects();
    void SetPointerToAttributes();
    // Queues a reset request of `kind` for the worker; callable at dispatch level.
    void InsertHwReset(ULONG kind);
    void resetParameter();

    // Streaming: run, stop and pause for the stream state, and the restart after D3.
    NTSTATUS Run();
    NTSTATUS g_Run();
    NTSTATUS Stop();
    NTSTATUS g_Stop();
    NTSTATUS Pause();

    // Recovery from transport errors, on the worker.
    NTSTATUS hwReset(ULONG kind);
    NTSTATUS hwapsGlitchHandle(ULONG portStatus);
    NTSTATUS hwcameraUnplugHandle(ULONG portStatus);

    // Synchronous USB requests and controller register access.
    NTSTATUS hwCallUSBD(URB* urb);
    NTSTATUS hwpipeAbortReset(int abort);
    NTSTATUS hwpipeAbortReset_BulkRead(int abort);
    NTSTATUS hwpipeAbortReset_Int(int abort);
    NTSTATUS hwpipeAbortReset_Voc(int abort);
    NTSTATUS hwgetPortStatus(ULONG* status);
    NTSTATUS hwenablePort();
    NTSTATUS USB_ResetPort();
    int USB_Write2ASIC(ULONG length, ULONG address, UCHAR* buffer);
    int USB_Read2ASIC(ULONG length, ULONG address, UCHAR* buffer);
    int ASIC_Communication(ULONG flags, ULONG length, ULONG address, UCHAR* buffer);
    int allocateWriteBuf();
    void FreeWriteBuf();

    // Frame assembly (completion routines at dispatch level) and the frame ring.
    static NTSTATUS IsoIrpComplete(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
    static NTSTATUS IsoIrpComplete_Bulk(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
    int rbGetNextBuffer(int finished, ULONG length, ULONG quality);
    UCHAR* FrameBufGet(LONGLONG* time, ULONG* length, ULONG* quality, ULONG* sequence);
    void FrameBufRet();
    void ResetWorkingFrame();
    void ResetUSBFrameCount();
    int openSO(LONG width, LONG height);
    void closeSO();
    void stopSO();
    void runSO();
    int openSORingBuf(LONG width, LONG height);
    void closeSORingBuf();
    void resetSORingBuf();
    void resetSOStreamAttr();
    void resetSOWorkingBuf();
    LONGLONG GetActualFrameRate() const { return std::atomic_ref<const LONGLONG>(reportedFrameInterval).load(); }

    // Assembles one isochronous packet (or one bulk transfer); false when the transfer
    // must take the error path.
    bool AssemblePacket(const UCHAR* data, ULONG length, bool bulk);

    // Control transfers: the last error word, the request blocks they reuse and the flag that
    // lets one run at a time.
    ULONG errorWord;
    URB* controlUrb;
    URB* bulkWriteUrb;
    LONG controlBusy;

    // The snapshot flag and the values every compare-and-exchange on it uses.
    LONG snapshotFlag;
    LONG snapshotIdle;
    LONG snapshotPressed;

    // The still-client poll thread (Main_TWAIN) and its steps; the device object it creates.
    void StartPollingTWAIN();
    void StopPollingTWAIN();
    static void Main_TWAIN(PVOID context);
    void CheckTWAINfromKey();
    void CheckTWAINRunningStatus();
    void CheckSnapshotStatusSXGA_Video();
    void CheckSnapshotStatus();
    void CreateStillImageInterface();
    void DeleteStillimageInterface();
    ULONG twainRequest;
    ULONG idlePolls;
    // Called on the poll thread between its first sight of a finished client and the removal of
    // its device; tests widen that window with it. Null in the driver.
    std::atomic<void (*)(USBDEV*)> finishedClientHook{nullptr};
    // Whole passes of the poll so far: tests wait for passes instead of guessing their time.
    std::atomic<ULONG> pollPasses{0};
    KEVENT pollWake;
    KEVENT pollDone;
    PVOID pollThread;  // referenced thread object of the poll, joined by StopPollingTWAIN
    // Set while a speed-mode change restarts the data channel (the poll keeps off the channel).
    std::atomic<ULONG> speedModeChanging;

    // Still data, the bulk OUT pipe and the restart after a setting change.
    void FrameBufGet_DSC(LONGLONG* time, ULONG length, ULONG* bytesRead, UCHAR* buffer);
    static NTSTATUS IsoIrpComplete_DSC(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
    NTSTATUS WriteData(const UCHAR* buffer, ULONG length);
    NTSTATUS StopHWData();
    NTSTATUS StartHWData();
    // The longest still-data read: the bulk record's buffer, and what one ring slot holds.
    ULONG MaxStillRead() const;
    // The command channel has no lock of its own: the exposure-busy flag of the processing
    // coordinator keeps exposure steps and the snapshot poll off it. Waits at most 200 ms for
    // a running exposure step or poll to leave; false when it did not.
    bool TakeCommandChannel();
    void ReleaseCommandChannel();

    // The initial parameters of the shell and the exposure code, built from the colour array.
    void SetShellColorParameters();
    tagSellIniLibParameter shellParameters;
    tagAsicSensorAEIniLibParam aeParameters;

    // Streaming: the objects, switches and flags of the run, stop and recovery paths.
    CDeviceExtension* devExt;
    CIoIrp* ioIrp;
    PVOID attributes;
    PVOID colourAttributes;
    ULONG channelState;
    ULONG buffersAllocated;
    ULONG compressionOn;
    std::atomic<ULONG> fullInitOnRun;
    ULONG isoVideo;
    std::atomic<ULONG> deviceReady;
    ULONG videoPipeOn;
    ULONG audioPipeOn;
    ULONG interruptPipeOn;
    ULONG isoPacketSize;
    ULONG skipFrames;
    ULONG unplugged;
    std::atomic<ULONG> dscMode;
    ULONG recovering;
    std::atomic<ULONG> cameraStarted;
    std::atomic<ULONG> cameraInitialised;
    ULONG runDoneThisOpen;
    std::atomic<ULONG> busy;
    ULONG hasMasterClock;
    ULONG startFailures;
    ULONG totalStartFailures;
    std::atomic<ULONG> videoRunning;
    ULONG savedStop;
    LONG width;
    LONG height;

    // The frame ring: slots that hold assembled frames until a read takes them.
    int slotCount;
    ULONG frameBytes;
    ULONG slotStride;
    UCHAR* ringPool;
    SIZE_T ringPoolBytes;
    ULONG slotRoom;  // bytes each slot can hold
    FRAME_SLOT slots[kMaxSlots];
    int readSlot;
    int writeSlot;
    KSEMAPHORE framesReady;
    ULONG frameSequence;
    ULONG maxFrameBytes;

    // The frame assembler's state, carried from one packet to the next.
    ParseState parseState;
    FrameStep frameStep;
    UCHAR* writePos;
    ULONG bytesInFrame;
    ULONG rawBytes;
    ULONG packetsInFrame;
    LONG markerPos;
    LONG secondMarkerPos;
    ULONG markersInPacket;
    ULONG partialMarker;
    ULONG partialMarkerCopied;  // the partial marker bytes went into the frame
    ULONG nextHeaderBytes;
    ULONG nextHeaderDone;
    ULONG headerInPacket;
    ULONG frameValid;
    ULONG endFound;
    ULONG resumeAfterEmpty;
    UCHAR thisHeader[kHeaderBytes];
    UCHAR nextHeader[kHeaderBytes];
    UCHAR aeRecord[kAeRecordBytes];
    ULONG searchMisses;
    UCHAR marker[kMarkerBytes];
    LONG pendingError;      // error kind remembered by the completion routines, 0 none
    ULONG emptyTransfers;   // bulk: empty transfers in a row inside a frame
    ULONG overflowPackets;  // packets dropped because the frame was full
    ULONG framesPublished;
    ULONG framesDiscarded;
    ULONG bulkCompletions;
    ULONG framesAtLastMeasure;
    LONGLONG reportedFrameInterval;  // bulk completions and the frame reader: std::atomic_ref only
    ULONG resetRequests;             // reset requests queued for the worker

    // Picture numbering of the capture reads (restarted by resetSOStreamAttr).
    ULONG restartNumbering;
    LONGLONG numberingStartTime;
    LONGLONG pictureNumber;
    LONGLONG lastPictureNumber;
    LONGLONG dropTotal;

private:
    // The run path: the start shared by Run and g_Run, the camera programming and the channel
    // start with its one retry after a port reset.
    NTSTATUS StartStreaming(bool afterWake);
    NTSTATUS ProgramCamera(bool sendCompressMode);
    NTSTATUS StartChannelWithRetry();
    // What the run path and the still pipe's restart share: transfer buffers, the camera
    // programmed when `program` is set, the channel started (with its retry when `retry` is
    // set), the stream time and exposure loop begun. A failure leaves the channel stopped and
    // busy cleared.
    NTSTATUS StartRunningChannel(bool program, bool sendCompressMode, bool retry);
    bool PoolStreaming() const;
    void ClearDroppedFrames();
    void ClearFrameProcessed();
    NTSTATUS PipeRequest(USBD_PIPE_INFORMATION* pipe, int abort);
    NTSTATUS PortRequest(ULONG controlCode, PVOID argument, LONGLONG wait);
    int RegisterRequest(bool write, ULONG length, ULONG address, UCHAR* buffer);
    LONGLONG StreamTime();
    // Frame assembly steps.
    void CopyToFrame(const UCHAR* data, ULONG length);
    void AppendHeaderBytes(const UCHAR* data, ULONG length);
    void BeginFrame(const UCHAR* header, ULONG headerBytes);
    void FinishFrame();
    void SendAeRecord();
    ULONG TailMarkerBytes(const UCHAR* data, ULONG length) const;
};
