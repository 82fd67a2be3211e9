// The request serializer: three priority queues under one spin lock, the worker thread
// that runs every handler, and the exposure (AE) thread that sends sensor commands.
#pragma once

#include "driver/srb_extension.h"
#include "kernel/dispatcher.h"
#include "kernel/pool.h"
#include "kernel/sync.h"
#include "kernel/system_thread.h"

constexpr ULONG kStreamStateNone = 0x405;  // no video stream open
constexpr KPRIORITY kSerializerThreadPriority = 16;
constexpr int kAeCommandBytes = 12;

class SM {
public:
    KERNEL_POOL_OBJECT

    // Sets up the queues and starts both threads.
    SM();
    // Frees only the object; Unload first ends the threads (WaitForThreads).
    ~SM() = default;

    void InsertEvent(KT400_SRB_EXTENSION* ext, int isAdapter, int isCancel);
    // Queues the request and waits until the worker has run it; the result is in the
    // request's Status. The wait is bounded: a request still queued after 10 s is taken back
    // and fails with STATUS_IO_TIMEOUT; one already running is waited for 60 s more (its
    // handler's own waits are bounded), with a line on standard error every 10 s. Refused with
    // STATUS_INVALID_DEVICE_STATE from the worker itself or at dispatch level, where it could
    // never return. False only when the request is stuck in its handler: the worker still owns
    // the request block and the extension, so the caller must neither reuse nor free them.
    bool InsertEventSync(KT400_SRB_EXTENSION* ext, int isAdapter);
    void ReinsertEvent(KT400_SRB_EXTENSION* ext);
    void CancelAll(int queue);
    KT400_SRB_EXTENSION* removeEvent();
    void Trigger();
    void InserEventAE(const UCHAR* command);
    void Stop_SM_Thread();
    void Stop_AE_Thread();
    ULONG Thread_SM_Status() const;
    ULONG Thread_AE_Status() const;

    // Classification: the row of the table for the request.
    void findEventId(KT400_SRB_EXTENSION* ext, int isAdapter, int isCancel);
    void findEventIdSync(KT400_SRB_EXTENSION* ext, int isAdapter, KEVENT* event);
    // Takes a queue-1 record for the request block out of its queue; null when none is queued.
    KT400_SRB_EXTENSION* takeQueuedRead(HW_STREAM_REQUEST_BLOCK* srb);
    // For a read that is running: takes a caller's cancel record for the request block out of queue 2
    // and frees it, so that the read ends as cancelled and the record cannot later hit another
    // request at the same address; false when no cancel for it is queued.
    bool takeQueuedCancel(HW_STREAM_REQUEST_BLOCK* srb);
    // Before a stream request completes: frees every cancel or time-out record still queued for
    // its block, as the block's address may come back with the client's next request.
    void dropQueuedCancels(HW_STREAM_REQUEST_BLOCK* srb);

    // Waits (bounded) until both threads have ended; true when they have.
    bool WaitForThreads();
    // After the worker has ended: completes, as cancelled, every request still queued, so
    // none is left waiting on a serializer that is about to go.
    void CompleteStranded();

    static void Main(PVOID context);
    static void Main_AE(PVOID context);

    KSEMAPHORE semaphore;  // one release per queued request
    KSPIN_LOCK queueLock;
    LIST_ENTRY queues[3];
    LONG outstandingWeight;
    ULONG streamState;
    ULONG removalPending;
    KEVENT aeEvent;
    UCHAR aeCommand[kAeCommandBytes];
    ULONG aeThreadStop;
    ULONG workerStop;
    // The thread objects, referenced so that the end of each thread can be waited for.
    PVOID workerThread;
    PVOID aeThread;

private:
    static PVOID StartThread(PKSTART_ROUTINE routine, SM* sm);
    int rowOf(KT400_SRB_EXTENSION* ext, int isAdapter) const;
    void RunOne(KT400_SRB_EXTENSION* ext, bool* stopping);
    // Takes the first queue-2 cancel record for the block that has `requiredFlags` out of its
    // queue and frees it when the queue owns it; false when none is queued.
    bool unlinkQueuedCancel(HW_STREAM_REQUEST_BLOCK* srb, ULONG requiredFlags);
};
