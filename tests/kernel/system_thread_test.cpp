// System threads: run, priority, and waiting for a thread's end through its object.
#include "kernel/system_thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "kernel/dispatcher.h"

namespace {

// Starts a system thread whose routine raises its own priority to LOW_REALTIME_PRIORITY, records
// the value it reads back, then waits up to 5 s on the job's go event before marking itself done
// and terminating. The test references the thread object by handle and closes the handle at once,
// then waits on the object. A 20 ms wait times out while the routine is blocked; once go is set,
// the wait succeeds after the routine has ended. Dropping the reference returns the active thread
// count to its start. Unknown handles are refused, and KeGetCurrentThread returns null on the
// test's own thread.
struct ThreadJob {
    KEVENT go;
    std::atomic<KPRIORITY> priority{0};
    std::atomic<bool> ranToEnd{false};
};

void JobRoutine(PVOID context)
{
    auto* job = static_cast<ThreadJob*>(context);
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    job->priority = KeQueryPriorityThread(KeGetCurrentThread());
    LARGE_INTEGER timeout;
    timeout.QuadPart = -50000000;  // 5 s
    KeWaitForSingleObject(&job->go, Executive, KernelMode, FALSE, &timeout);
    job->ranToEnd = true;
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST(KernelSystemThread, WaitOnTheThreadObjectEndsWhenTheRoutineReturns)
{
    long before = kernel::ActiveSystemThreads();
    ThreadJob job;
    KeInitializeEvent(&job.go, NotificationEvent, FALSE);
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, JobRoutine, &job), STATUS_SUCCESS);
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, &thread), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);  // the thread goes on without its handle

    LARGE_INTEGER shortWait;
    shortWait.QuadPart = -200000;  // 20 ms
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
    EXPECT_FALSE(job.ranToEnd.load());

    KeSetEvent(&job.go, 0, FALSE);
    LARGE_INTEGER longWait;
    longWait.QuadPart = -50000000;
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &longWait), STATUS_SUCCESS);
    EXPECT_TRUE(job.ranToEnd.load());
    EXPECT_EQ(job.priority.load(), LOW_REALTIME_PRIORITY);
    ObDereferenceObject(thread);
    EXPECT_EQ(kernel::ActiveSystemThreads(), before);
}

TEST(KernelSystemThread, UnknownHandlesAreRefused)
{
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x3), &object), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwClose(reinterpret_cast<HANDLE>(0x3)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(KeGetCurrentThread(), nullptr);
}

}  // namespace
