// The serializer: queues, classification, the worker loop and the exposure thread.
#include "driver/sm.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "driver/event_table.h"
#include "driver/exposure_thread_entry.h"
#include "driver/globals.h"
#include "kernel/irql.h"
#include "kernel/log.h"
#include "kernel/system_thread.h"
#include "kernel/thread_name.h"

namespace {

// The worker semaphore starts at zero and gains one count per Trigger call, so this limit only
// bounds how many wake-ups can be banked.
constexpr LONG kSemaphoreLimit = 0x7FFFFFFF;
// Relative waits are negative counts of 100 ns units: 100000000 × 100 ns = 10 s.
constexpr LONGLONG kSyncWaitLimit = -100000000;  // 10 s for a queued synchronous request
constexpr int kSyncRunningRounds = 6;            // then up to 60 s more while it runs
constexpr LONGLONG kThreadEndLimit = -50000000;  // 5 s for each thread at unload

// Wraps a relative count into the LARGE_INTEGER that KeWaitForSingleObject takes as its time-out.
LARGE_INTEGER Interval(LONGLONG value)
{
    LARGE_INTEGER interval;
    interval.QuadPart = value;
    return interval;
}

}  // namespace

SM::SM()
{
    KeInitializeSemaphore(&semaphore, 0, kSemaphoreLimit);
    KeInitializeSpinLock(&queueLock);
    for (auto& queue : queues) InitializeListHead(&queue);
    outstandingWeight = 0;
    streamState = kStreamStateNone;
    removalPending = 0;
    KeInitializeEvent(&aeEvent, SynchronizationEvent, FALSE);
    std::memset(aeCommand, 0, sizeof(aeCommand));
    aeThreadStop = 0;
    workerStop = 0;
    // The threads start last because both use the queues, the lock, the semaphore and the AE event
    // at once, so those must already be set up.
    workerThread = StartThread(Main, this);
    aeThread = StartThread(Main_AE, this);
}

// Returns the thread object with its own reference, or nullptr if creation fails. The handle can
// be closed at once while the object stays valid for WaitForThreads, which waits on it and drops
// that reference.
PVOID SM::StartThread(PKSTART_ROUTINE routine, SM* sm)
{
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, routine, sm))) return nullptr;
    PVOID thread = nullptr;
    ObReferenceObjectByHandle(handle, &thread);
    ZwClose(handle);
    return thread;
}

// A linear scan over the keyed rows only. A command that none of them matches goes to the adapter
// or stream fall-back row, chosen by isAdapter.
int SM::rowOf(KT400_SRB_EXTENSION* ext, int isAdapter) const
{
    for (int row = 0; row < kKeyedRows; ++row) {
        if (g_eventTable[row].key == ext->srb->Command) return row;
    }
    return isAdapter ? kRowUnlistedAdapterRequest : kRowUnlistedStreamRequest;
}

// A cancel skips the key lookup and always takes the cancel row. The row's weight is added to
// outstandingWeight here, and RunOne takes it off when the stream request completes.
void SM::findEventId(KT400_SRB_EXTENSION* ext, int isAdapter, int isCancel)
{
    int row = isCancel ? kRowCancel : rowOf(ext, isAdapter);
    ext->index = static_cast<ULONG>(row);
    ext->queue = g_eventTable[row].queue;
    ext->weight = g_eventTable[row].weight;
    ext->event = nullptr;
    InterlockedExchangeAdd(&outstandingWeight, ext->weight);
}

// Same classification for a synchronous caller, without the cancel case. It leaves
// outstandingWeight unchanged and records the event that RunOne sets when the request is done.
void SM::findEventIdSync(KT400_SRB_EXTENSION* ext, int isAdapter, KEVENT* event)
{
    int row = rowOf(ext, isAdapter);
    ext->index = static_cast<ULONG>(row);
    ext->queue = g_eventTable[row].queue;
    ext->weight = g_eventTable[row].weight;
    ext->event = event;
}

// One count per queued record; the worker takes one record per count.
void SM::Trigger()
{
    KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
}

// Classification comes before the insert because the queue index is read from the record.
void SM::InsertEvent(KT400_SRB_EXTENSION* ext, int isAdapter, int isCancel)
{
    findEventId(ext, isAdapter, isCancel);
    ExInterlockedInsertTailList(&queues[ext->queue], &ext->link, &queueLock);
    Trigger();
}

bool SM::InsertEventSync(KT400_SRB_EXTENSION* ext, int isAdapter)
{
    // A timed wait is not allowed at DISPATCH_LEVEL. On the worker thread the request could never
    // run while its own thread waits for it.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL || (workerThread != nullptr && KeGetCurrentThread() == workerThread)) {
        ext->srb->Status = STATUS_INVALID_DEVICE_STATE;
        return true;
    }
    // From pool, not the stack: a request that outlives every bound signals it after this returned.
    auto* done = static_cast<KEVENT*>(ExAllocatePool(NonPagedPool, sizeof(KEVENT)));
    // A true return means the block's status is final; only false leaves the caller without a
    // result.
    if (done == nullptr) {
        ext->srb->Status = STATUS_INSUFFICIENT_RESOURCES;
        return true;
    }
    KeInitializeEvent(done, NotificationEvent, FALSE);
    findEventIdSync(ext, isAdapter, done);
    ext->flags |= KT400_FLAG_SYNC;
    ExInterlockedInsertTailList(&queues[ext->queue], &ext->link, &queueLock);
    Trigger();
    LARGE_INTEGER limit = Interval(kSyncWaitLimit);
    // Example: a request that waits 4 s in the queue and runs for 2 s is signalled within this
    // first 10 s bound.
    if (KeWaitForSingleObject(done, Executive, KernelMode, FALSE, &limit) == STATUS_SUCCESS) {
        ExFreePool(done);
        return true;
    }

    // Still queued: take it back, so the worker never touches this record or the stack event.
    KIRQL old;
    // If the record is not found under the lock, the worker has already taken it and is running or
    // has run its handler.
    KeAcquireSpinLock(&queueLock, &old);
    bool queued = false;
    for (LIST_ENTRY* entry = queues[ext->queue].Flink; entry != &queues[ext->queue]; entry = entry->Flink) {
        if (entry == &ext->link) {
            RemoveEntryList(entry);
            queued = true;
            break;
        }
    }
    KeReleaseSpinLock(&queueLock, old);
    if (queued) {
        ExFreePool(done);
        ext->srb->Status = STATUS_IO_TIMEOUT;
        return true;
    }
    // Running now: its handler's waits are bounded, so this normally ends soon.
    const ULONG command = ext->srb->Command;
    // Each round waits another 10 s, up to 6 × 10 = 60 s more. Round 1 logs 20 s in all and round
    // 6 logs 70 s.
    for (int round = 1; round <= kSyncRunningRounds; ++round) {
        if (KeWaitForSingleObject(done, Executive, KernelMode, FALSE, &limit) == STATUS_SUCCESS) {
            ExFreePool(done);
            return true;
        }
        kernel::Log(kernel::LogLevel::Warning, "camdriver: request 0x%lx still running after %d s",
                    static_cast<unsigned long>(command), 10 * (round + 1));
    }
    kernel::Log(kernel::LogLevel::Error, "camdriver: request 0x%lx is stuck in its handler; its caller stops waiting",
                static_cast<unsigned long>(command));
    // The event is not freed here: the worker still holds its address and sets it when the handler
    // returns.
    return false;
}

// Head insertion makes the record the next one taken from its queue, ahead of later arrivals, and
// Trigger banks a wake-up for it.
void SM::ReinsertEvent(KT400_SRB_EXTENSION* ext)
{
    ext->flags &= ~SRB_RESULT_REQUEUE;
    ExInterlockedInsertHeadList(&queues[ext->queue], &ext->link, &queueLock);
    Trigger();
}

// Records are moved out under the spin lock and completed after it is released, so completion is
// never reported while the lock is held.
void SM::CancelAll(int queue)
{
    KIRQL old;
    KeAcquireSpinLock(&queueLock, &old);
    LIST_ENTRY flushed;
    InitializeListHead(&flushed);
    while (!IsListEmpty(&queues[queue])) InsertTailList(&flushed, RemoveHeadList(&queues[queue]));
    KeReleaseSpinLock(&queueLock, old);
    while (!IsListEmpty(&flushed)) {
        auto* ext = CONTAINING_RECORD(RemoveHeadList(&flushed), KT400_SRB_EXTENSION, link);
        StreamClassStreamNotification(StreamRequestComplete, ext->srb->StreamObject, ext->srb);
    }
}

// Queue 2 always goes first, then queue 0, and queue 1 only while streamState is KSSTATE_RUN. A
// null return while work is still queued counts as a missed wake-up in Main.
KT400_SRB_EXTENSION* SM::removeEvent()
{
    KIRQL old;
    KeAcquireSpinLock(&queueLock, &old);
    LIST_ENTRY* entry = nullptr;
    if (!IsListEmpty(&queues[2])) {
        entry = RemoveHeadList(&queues[2]);
    } else if (!IsListEmpty(&queues[0])) {
        entry = RemoveHeadList(&queues[0]);
    } else if (streamState == KSSTATE_RUN && !IsListEmpty(&queues[1])) {
        entry = RemoveHeadList(&queues[1]);
    }
    KeReleaseSpinLock(&queueLock, old);
    return entry != nullptr ? CONTAINING_RECORD(entry, KT400_SRB_EXTENSION, link) : nullptr;
}

// Searches only queue 1 and unlinks the match under the lock, so the worker can no longer take it
// and the caller owns the record.
KT400_SRB_EXTENSION* SM::takeQueuedRead(HW_STREAM_REQUEST_BLOCK* srb)
{
    KIRQL old;
    KeAcquireSpinLock(&queueLock, &old);
    KT400_SRB_EXTENSION* found = nullptr;
    for (LIST_ENTRY* entry = queues[1].Flink; entry != &queues[1]; entry = entry->Flink) {
        auto* ext = CONTAINING_RECORD(entry, KT400_SRB_EXTENSION, link);
        if (ext->srb == srb) {
            RemoveEntryList(entry);
            found = ext;
            break;
        }
    }
    KeReleaseSpinLock(&queueLock, old);
    return found;
}

// Only cancel-row records in queue 2 are considered. All bits of requiredFlags must be set, so 0
// matches any queued cancel for this block.
bool SM::unlinkQueuedCancel(HW_STREAM_REQUEST_BLOCK* srb, ULONG requiredFlags)
{
    KIRQL old;
    KeAcquireSpinLock(&queueLock, &old);
    KT400_SRB_EXTENSION* found = nullptr;
    for (LIST_ENTRY* entry = queues[2].Flink; entry != &queues[2]; entry = entry->Flink) {
        auto* ext = CONTAINING_RECORD(entry, KT400_SRB_EXTENSION, link);
        if (ext->index == static_cast<ULONG>(kRowCancel) && (ext->flags & requiredFlags) == requiredFlags &&
            ext->srb == srb) {
            RemoveEntryList(entry);
            found = ext;
            break;
        }
    }
    KeReleaseSpinLock(&queueLock, old);
    // Its wake-up of the worker finds nothing and is counted as a missed one.
    if (found != nullptr && (found->flags & KT400_FLAG_FREE_EXTENSION)) ExFreePool(found);
    return found != nullptr;
}

bool SM::takeQueuedCancel(HW_STREAM_REQUEST_BLOCK* srb)
{
    return unlinkQueuedCancel(srb, KT400_FLAG_CALLER_CANCEL);
}

// Repeats until no cancel record for srb remains, since each call removes one.
void SM::dropQueuedCancels(HW_STREAM_REQUEST_BLOCK* srb)
{
    while (unlinkQueuedCancel(srb, 0)) {}
}

// A newer command overwrites one the AE thread has not yet copied. aeEvent is a synchronization
// event, so several calls before the thread wakes send only the last command.
void SM::InserEventAE(const UCHAR* command)
{
    // Under the queue lock: the AE thread copies the record out under the same lock, so it
    // never reads a half-written command.
    KIRQL old;
    KeAcquireSpinLock(&queueLock, &old);
    std::memcpy(aeCommand, command, kAeCommandBytes);
    KeReleaseSpinLock(&queueLock, old);
    KeSetEvent(&aeEvent, 0, FALSE);
}

void SM::Stop_SM_Thread()
{
    // The flag is set before Trigger, so the worker woken by that count sees it on its check after
    // the wait.
    InterlockedExchange(reinterpret_cast<LONG*>(&workerStop), 1);
    Trigger();
}

void SM::Stop_AE_Thread()
{
    // The event wakes the AE thread, which checks the flag before reading any command.
    InterlockedExchange(reinterpret_cast<LONG*>(&aeThreadStop), 1);
    KeSetEvent(&aeEvent, 0, FALSE);
}

// Nonzero once Stop_SM_Thread has run; it is read atomically because the stop comes from another
// thread.
ULONG SM::Thread_SM_Status() const
{
    return static_cast<ULONG>(std::atomic_ref<const LONG>(*reinterpret_cast<const LONG*>(&workerStop)).load());
}

ULONG SM::Thread_AE_Status() const
{
    return static_cast<ULONG>(std::atomic_ref<const LONG>(*reinterpret_cast<const LONG*>(&aeThreadStop)).load());
}

// Each thread has its own 5 s bound, so this takes up to 10 s. A thread that does not end keeps
// its reference and its field, and the result is false.
bool SM::WaitForThreads()
{
    bool ended = true;
    for (PVOID* thread : {&workerThread, &aeThread}) {
        if (*thread == nullptr) continue;
        LARGE_INTEGER limit = Interval(kThreadEndLimit);
        if (KeWaitForSingleObject(*thread, Executive, KernelMode, FALSE, &limit) != STATUS_SUCCESS) {
            ended = false;
            continue;
        }
        ObDereferenceObject(*thread);
        *thread = nullptr;
    }
    return ended;
}

// Called at unload after the worker has ended, so nothing else takes records. Flags are copied
// before the record may be freed. Each record gets the same notifications RunOne uses, with
// STATUS_CANCELLED, and reads report no data.
void SM::CompleteStranded()
{
    for (int queue = 0; queue < 3; ++queue) {
        while (LIST_ENTRY* entry = ExInterlockedRemoveHeadList(&queues[queue], &queueLock)) {
            auto* ext = CONTAINING_RECORD(entry, KT400_SRB_EXTENSION, link);
            HW_STREAM_REQUEST_BLOCK* srb = ext->srb;
            ULONG flags = ext->flags;
            srb->Status = STATUS_CANCELLED;
            if (srb->Command == SRB_READ_DATA && srb->CommandData.DataBufferArray != nullptr) {
                srb->CommandData.DataBufferArray->DataUsed = 0;
            }
            if (flags & KT400_FLAG_STREAM) StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
            if (flags & KT400_FLAG_ADAPTER)
                StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
            if ((flags & KT400_FLAG_SYNC) && ext->event != nullptr) KeSetEvent(ext->event, 0, FALSE);
            if (flags & KT400_FLAG_FREE_EXTENSION) ExFreePool(ext);
            if ((flags & KT400_FLAG_FREE_SRB) && srb != nullptr) ExFreePool(srb);
        }
    }
}

// The handler's result bits are OR'd into a copy of the record's flags, so the record's own flags
// and the handler's result together drive the steps below.
void SM::RunOne(KT400_SRB_EXTENSION* ext, bool* stopping)
{
    const EVENT_TABLE_ENTRY& row = g_eventTable[ext->index];
    HW_STREAM_REQUEST_BLOCK* srb = ext->srb;
    ULONG flags = ext->flags;
    // Example: the open-stream row's mask is 0x04, so with g_state 0x08 the test gives 0 and the
    // request fails without its handler running.
    if (g_state & row.stateMask) {
        flags |= row.handler(srb, this);
    } else {
        srb->Status = STATUS_UNSUCCESSFUL;
        flags |= SRB_RESULT_DONE;
    }

    // A requeued record gets no completion, no state change and no weight change; it runs again
    // later.
    if (flags & SRB_RESULT_REQUEUE) {
        ReinsertEvent(ext);
        return;
    }
    if (flags & SRB_RESULT_FLUSH_READS) CancelAll(1);
    // Client threads of the still-image device read the state beside this write.
    if ((flags & SRB_RESULT_NEW_STATE) && row.newState != kNoStateChange)
        std::atomic_ref<ULONG>(g_state).store(row.newState);
    if (flags & SRB_RESULT_STOP_WORKER) *stopping = true;
    bool done = flags & SRB_RESULT_DONE;
    if ((flags & KT400_FLAG_STREAM) && done) {
        // Weighted requests always complete. A weight-0 request such as a read completes only when
        // no weight is outstanding or it carries KT400_FLAG_FORCE_COMPLETE. Example: a read that
        // finishes while one weight-1 request is counted sees 1 and goes back to the head of its
        // queue.
        if (ext->weight != 0 || InterlockedCompareExchange(&outstandingWeight, 0, 0) == 0 ||
            (flags & KT400_FLAG_FORCE_COMPLETE)) {
            InterlockedExchangeAdd(&outstandingWeight, -ext->weight);
            // A cancel or time-out still queued for this block would otherwise meet the next
            // request the client sends at the same address.
            dropQueuedCancels(srb);
            StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
        } else {
            // A finished read is held back while weighted stream requests are outstanding.
            ReinsertEvent(ext);
        }
    }
    if ((flags & KT400_FLAG_ADAPTER) && done)
        StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
    if ((flags & KT400_FLAG_SYNC) && done && ext->event != nullptr) KeSetEvent(ext->event, 0, FALSE);
    // Freed last, after every notification has used srb and ext.
    if (flags & KT400_FLAG_FREE_EXTENSION) ExFreePool(ext);
    if ((flags & KT400_FLAG_FREE_SRB) && srb != nullptr) ExFreePool(srb);
}

void SM::Main(PVOID context)
{
    kernel::NameThisThread("request-worker");
    auto* sm = static_cast<SM*>(context);
    KeSetPriorityThread(KeGetCurrentThread(), kSerializerThreadPriority);
    // Counts wake-ups that found nothing to take. Example: a read waits in queue 1 while the
    // stream is not running, so missedWakeUps becomes 1. After the next request runs, one Trigger
    // is issued, and the read is taken if streamState is then KSSTATE_RUN.
    int missedWakeUps = 0;
    for (;;) {
        // Checked before and after the wait, so a stop set while the worker slept ends it without
        // taking another record.
        if (sm->Thread_SM_Status()) break;
        KeWaitForSingleObject(&sm->semaphore, Executive, KernelMode, FALSE, nullptr);
        if (sm->Thread_SM_Status()) break;
        bool stopping = false;
        KT400_SRB_EXTENSION* ext = sm->removeEvent();
        if (ext == nullptr) {
            ++missedWakeUps;
        } else {
            sm->RunOne(ext, &stopping);
            // A wake-up that found only held-back reads is issued again after each request.
            if (missedWakeUps > 0) {
                // A stop asked for by the request just run ends the loop before a banked wake-up
                // is issued again.
                if (stopping) break;
                sm->Trigger();
                --missedWakeUps;
            }
        }
        if (stopping) break;
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void SM::Main_AE(PVOID context)
{
    kernel::NameThisThread("exposure-loop");
    auto* sm = static_cast<SM*>(context);
    KeSetPriorityThread(KeGetCurrentThread(), kSerializerThreadPriority);
    for (;;) {
        KeWaitForSingleObject(&sm->aeEvent, Executive, KernelMode, FALSE, nullptr);
        // Checked after each wake, so the KeSetEvent from Stop_AE_Thread ends the loop without
        // sending anything.
        if (sm->Thread_AE_Status()) break;
        UCHAR command[kAeCommandBytes];
        KIRQL old;
        KeAcquireSpinLock(&sm->queueLock, &old);
        // The command is copied out under the lock, so SendCommand_IICSensor_SIF works on a
        // private copy without holding the lock, and InserEventAE can store the next command
        // meanwhile.
        std::memcpy(command, sm->aeCommand, kAeCommandBytes);
        KeReleaseSpinLock(&sm->queueLock, old);
        SendCommand_IICSensor_SIF(command);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}
