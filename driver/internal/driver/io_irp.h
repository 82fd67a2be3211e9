// The pre-built transfer requests of the camera's pipes: video (isochronous or bulk), still data, interrupt, audio.
#pragma once

#include <atomic>

#include "driver/transfer_objects.h"
#include "kernel/dispatcher.h"
#include "kernel/pool.h"

class CDeviceExtension;

// The pool states and counters are plain 32-bit words shared with the completion side:
// read and written whole, atomically.
inline LONG ReadShared(const LONG& word)
{
    return std::atomic_ref<LONG>(const_cast<LONG&>(word)).load();
}
inline void WriteShared(LONG& word, LONG value)
{
    std::atomic_ref<LONG>(word).store(value);
}

// Pool states.
constexpr LONG kPoolStopped = 0;
constexpr LONG kPoolPaused = 2;
constexpr LONG kPoolRunning = 3;

// Pool geometry.
constexpr int kIsoRecords = 2;
constexpr ULONG kIsoPacketsPerTransfer = 32;
constexpr ULONG kIsoBufferBytes = 32768;
constexpr ULONG kIsoMaxPacketSize = kIsoBufferBytes / kIsoPacketsPerTransfer;
constexpr int kBulkRecords = 2;
constexpr ULONG kBulkBufferBytes = 307328;
constexpr ULONG kBulkAllocatedLength = 8192;
constexpr ULONG kBulkRearmLength = 4096;
constexpr ULONG kInterruptBufferBytes = 42;
constexpr ULONG kInterruptTransferLength = 1;
constexpr int kVoiceRecords = 2;
constexpr ULONG kVoicePackets = 10;
constexpr ULONG kVoicePacketBytes = 16;
constexpr ULONG kVoiceBufferBytes = kVoicePackets * kVoicePacketBytes;
constexpr ULONG kIsoTransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP;  // 5
constexpr ULONG kBulkTransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;       // 3
static_assert(kIsoTransferFlags == 5 && kBulkTransferFlags == 3);
// Stop waits: 2 s, in 100-ns units (relative).
constexpr LONGLONG kPoolStopWait = -20000000;

class CIoIrp {
public:
    KERNEL_POOL_OBJECT

    CIoIrp(CDeviceExtension* devExt, USBDEV* usbdev);
    ~CIoIrp();

    int AllocateIoIrps();
    int AllocateIoIrps_Bulk();
    int AllocateIoIrps_Int();
    int AllocateIoIrps_Voc();
    void FreeIoIrps();
    void FreeIoIrps_Bulk();
    void FreeIoIrps_Int();
    void FreeIoIrps_Voc();

    NTSTATUS StartIoIrps();
    NTSTATUS StopIoIrps();
    int PauseIoIrps();
    NTSTATUS StartIoIrps_Int();
    NTSTATUS StopIoIrps_Int();
    NTSTATUS StartIoIrps_Voc();
    NTSTATUS StopIoIrps_Voc();
    NTSTATUS StopIoIrps_DSC();
    // One bulk IN transfer of `length` bytes of still data on bulk record 0.
    NTSTATUS StartIoIrps_DSC(ULONG length);

    int saveStateAndStop();
    void restoreState();

    // The re-arming DPCs and the completion routines of the pools whose data this object consumes itself.
    static void RecycleDpc(KDPC* dpc, PVOID context, PVOID, PVOID);
    static void RecycleDpc_Bulk(KDPC* dpc, PVOID context, PVOID, PVOID);
    static void RecycleDpc_Int(KDPC* dpc, PVOID context, PVOID, PVOID);
    static void RecycleDpc_Voc(KDPC* dpc, PVOID context, PVOID, PVOID);
    static NTSTATUS OnInterrupt(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);
    static NTSTATUS OnVoice(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);

    // The completion side's bookkeeping when a video record comes back and is not resubmitted:
    // one in-flight record fewer (never below 0); true when none is left.
    bool RetireVideoRecord(KT400_TRANSFER_OBJECT* record);
    // Returns a record of a stopped pool; signals `stopped` when it was the last one out.
    void RetireRecord(KT400_TRANSFER_OBJECT* record, LONG* inFlight, KEVENT* stopped);
    // Ends the completion of a record whose pool was freed while it was out: frees it.
    // True when the record was orphaned (the caller must not touch the pool any more).
    static bool ReleaseIfOrphaned(KT400_TRANSFER_OBJECT* record);

    LONG savedState;
    CDeviceExtension* devExt;
    USBDEV* usbdev;
    KT400_TRANSFER_OBJECT* isoTransfers[kIsoRecords];
    KT400_TRANSFER_OBJECT* vocTransfers[kVoiceRecords];
    PVOID assembly;
    KT400_BULK_OBJECT* bulkTransfers[kBulkRecords];
    KEVENT videoStopped;
    KEVENT interruptStopped;
    KEVENT audioStopped;
    KEVENT stillStopped;
    LONG videoState;
    LONG interruptState;
    LONG audioState;
    LONG stillState;
    LONG videoInFlight;
    LONG interruptInFlight;
    LONG audioInFlight;
    LONG stillInFlight;
    LONG stopNesting;
    LONG audioStartFlag;
    KT400_CONTROL_OBJECT* intControl;
    // The poll thread's run state (3 running, 0 to stop) and whether it still has to be stopped.
    LONG pollState;
    LONG pollAlive;

private:
    KT400_TRANSFER_OBJECT* NewRecord(ULONG bufferBytes, USHORT urbBytes, PKDEFERRED_ROUTINE dpc);
    static void FreeRecord(KT400_TRANSFER_OBJECT* record);
    void FreeRecordOfPool(KT400_TRANSFER_OBJECT*& record);
    void InitResetUrb(KT400_TRANSFER_OBJECT* record, USBD_PIPE_HANDLE pipe);
    void initializeIoUrb(KT400_TRANSFER_OBJECT* record);
    void initializeIoUrb_Bulk(KT400_TRANSFER_OBJECT* record, ULONG length, PIO_COMPLETION_ROUTINE routine);
    void initializeIoUrb_Int(KT400_CONTROL_OBJECT* record);
    void initializeIoUrb_Voc(KT400_TRANSFER_OBJECT* record);
    static void SetNextStack(IRP* irp, URB* urb, PIO_COMPLETION_ROUTINE routine, PVOID context);
    // The re-arming DPCs' common work: a record orphaned meanwhile is freed; otherwise `rebuild`
    // resets its URB and the record goes back to the bus with `routine` as its completion.
    template <typename Rebuild>
    static void Rearm(PVOID context, PIO_COMPLETION_ROUTINE routine, Rebuild rebuild);
    // Submits a record counted in *inFlight; the count is taken before the call so that a
    // completion racing the submission never finds it missing.
    NTSTATUS Submit(KT400_TRANSFER_OBJECT* record, LONG* inFlight);
    NTSTATUS startTransfer();
    NTSTATUS startTransfer_Bulk();
    NTSTATUS WaitStopped(KEVENT* stopped, LONG* inFlight, int waits, NTSTATUS (USBDEV::*abort)(int));
};
