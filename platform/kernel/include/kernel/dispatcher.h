// Waitable kernel objects (events, semaphores, threads) and the wait with a 100-ns time-out.
#pragma once

#include "kernel/ntstatus.h"
#include "kernel/types.h"

// Common head of every waitable object. Objects are plain data so they can live inside pool
// records; their state changes under one process-wide dispatcher lock.
struct DISPATCHER_HEADER {
    UCHAR Type;
    LONG SignalState;
};

enum EVENT_TYPE : UCHAR {
    NotificationEvent = 0,     // stays signalled until reset: releases every waiter
    SynchronizationEvent = 1,  // auto-reset: one satisfied wait consumes the signal
};

struct KEVENT {
    DISPATCHER_HEADER Header;
};

struct KSEMAPHORE {
    DISPATCHER_HEADER Header;  // SignalState is the count
    LONG Limit;
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous state. The increment and wait arguments only keep the call shape.
LONG KeSetEvent(KEVENT* event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(KEVENT* event);
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

void KeInitializeSemaphore(KSEMAPHORE* semaphore, LONG count, LONG limit);
// Returns the previous count. A release that would take the count above the limit is
// refused and leaves the count unchanged (the real kernel raises an exception there).
LONG KeReleaseSemaphore(KSEMAPHORE* semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(KSEMAPHORE* semaphore);

// Waits on an event, semaphore or thread. timeout: null = no limit, negative = relative
// 100-ns interval, 0 = just test, positive = absolute KeQuerySystemTime value.
// Returns STATUS_SUCCESS or STATUS_TIMEOUT. At dispatch level only a zero time-out is allowed;
// any other wait there is refused with STATUS_INVALID_DEVICE_STATE.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               const LARGE_INTEGER* timeout);
