// Deferred procedure calls, run one at a time by the kernel's dispatch-level thread.
#pragma once

#include "kernel/types.h"

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, PVOID deferredContext, PVOID argument1, PVOID argument2);

struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    LONG Inserted;  // 1 while queued; cleared just before the routine runs
};

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// Queues the DPC; false when it is already queued (it then runs once, with the first
// insertion's arguments). Each insertion that returns true runs the routine once.
BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID argument1, PVOID argument2);
// Takes a queued DPC out again; false when it was not queued (it may be running).
BOOLEAN KeRemoveQueueDpc(KDPC* dpc);
