// System threads: started with a routine and context, priority recorded, and waitable (a
// thread object is signalled when its routine has returned).
#pragma once

#include "kernel/ntstatus.h"
#include "kernel/types.h"

struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PKSTART_ROUTINE = void (*)(PVOID context);

constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;

// Starts routine(context) on a new thread at passive level, priority 8. *threadHandle is a
// handle to close with ZwClose; the thread keeps running after its handle is closed.
NTSTATUS PsCreateSystemThread(HANDLE* threadHandle, PKSTART_ROUTINE routine, PVOID context);
// Records the thread's exit status. Unlike the real service it returns: the routine must
// return right after it.
NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
NTSTATUS ZwClose(HANDLE handle);

// Takes a counted reference to the thread object behind a handle (wait on it with
// KeWaitForSingleObject) and drops it again; the object stays valid while referenced.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, PVOID* object);
void ObDereferenceObject(PVOID object);

// The calling system thread, or null on a thread the kernel did not start.
PKTHREAD KeGetCurrentThread();
// Returns the old priority. Priorities are recorded; host threads are not re-scheduled.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

namespace kernel {
// System threads whose routine has not returned yet.
long ActiveSystemThreads();
}  // namespace kernel
