// System threads on std::thread: a counted thread object, signalled when the routine returns.
#include "kernel/system_thread.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "dispatcher_lock.h"
#include "kernel/dispatcher.h"
#include "object_types.h"

// Because Header comes first, the dispatcher can treat a KTHREAD pointer as a waitable object;
// SignalState becomes 1 when Routine returns.
struct KTHREAD {
    DISPATCHER_HEADER Header;  // first: waitable like any dispatcher object
    KPRIORITY Priority;
    NTSTATUS ExitStatus;
    PKSTART_ROUTINE Routine;
    PVOID Context;
    // Starts at 2. Each ObReferenceObjectByHandle adds one, and the object is deleted when the
    // count reaches zero.
    std::atomic<int> References;
    std::thread Thread;
};

namespace {

constexpr KPRIORITY kDefaultPriority = 8;

thread_local KTHREAD* t_currentThread = nullptr;
std::atomic<long> g_activeThreads{0};

std::mutex g_handleMutex;
std::map<HANDLE, KTHREAD*> g_handles;
std::uintptr_t g_nextHandle = 0x1000;

// Only the call that takes the count from 1 to 0 tears the object down. A thread cannot join
// itself, so when the running thread drops the last reference it detaches instead.
void Dereference(KTHREAD* thread)
{
    if (thread->References.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The last reference: join unless it is the thread itself letting go.
    if (t_currentThread == thread) {
        thread->Thread.detach();
    } else if (thread->Thread.joinable()) {
        thread->Thread.join();
    }
    delete thread;
}

// t_currentThread is cleared only after Dereference, because Dereference uses it to recognise that
// the thread is releasing itself.
void RunThread(KTHREAD* thread)
{
    t_currentThread = thread;
    thread->Routine(thread->Context);
    {
        // The signal is set under the dispatcher mutex and followed by notify_all, so waiters on
        // that condition re-check SignalState.
        std::lock_guard lock(kernel::detail::DispatcherMutex());
        thread->Header.SignalState = 1;
        g_activeThreads.fetch_sub(1);
        kernel::detail::DispatcherCondition().notify_all();
    }
    Dereference(thread);
    t_currentThread = nullptr;
}

}  // namespace

NTSTATUS PsCreateSystemThread(HANDLE* threadHandle, PKSTART_ROUTINE routine, PVOID context)
{
    auto* thread = new KTHREAD{};
    thread->Header.Type = kernel::detail::kThreadObject;
    thread->Header.SignalState = 0;
    thread->Priority = kDefaultPriority;
    thread->ExitStatus = STATUS_PENDING;
    thread->Routine = routine;
    thread->Context = context;
    thread->References.store(2);  // the handle and the running thread
    HANDLE handle;
    {
        std::lock_guard lock(g_handleMutex);
        // Handles start at 0x1004 and step by 4.
        handle = reinterpret_cast<HANDLE>(g_nextHandle += 4);
        g_handles[handle] = thread;
    }
    // Counted before the thread starts, so RunThread's decrement can never come first.
    g_activeThreads.fetch_add(1);
    thread->Thread = std::thread(RunThread, thread);
    *threadHandle = handle;
    return STATUS_SUCCESS;
}

// Only records ExitStatus; the thread runs on until its routine returns. Fails on a thread not
// started by PsCreateSystemThread.
NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus)
{
    if (t_currentThread == nullptr) return STATUS_INVALID_PARAMETER;
    t_currentThread->ExitStatus = exitStatus;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle)
{
    KTHREAD* thread;
    {
        std::lock_guard lock(g_handleMutex);
        auto found = g_handles.find(handle);
        if (found == g_handles.end()) return STATUS_INVALID_PARAMETER;
        thread = found->second;
        g_handles.erase(found);
    }
    // Dropped outside g_handleMutex, since releasing the last reference may join the thread.
    Dereference(thread);
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, PVOID* object)
{
    std::lock_guard lock(g_handleMutex);
    auto found = g_handles.find(handle);
    if (found == g_handles.end()) return STATUS_INVALID_PARAMETER;
    // Incremented under g_handleMutex so that ZwClose cannot free the object between the lookup
    // and the increment; the caller pairs this with ObDereferenceObject.
    found->second->References.fetch_add(1);
    *object = found->second;
    return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID object)
{
    Dereference(static_cast<KTHREAD*>(object));
}

PKTHREAD KeGetCurrentThread()
{
    return t_currentThread;
}

// Returns the previous priority; the value is only stored here.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority)
{
    std::lock_guard lock(kernel::detail::DispatcherMutex());
    KPRIORITY old = thread->Priority;
    thread->Priority = priority;
    return old;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread)
{
    std::lock_guard lock(kernel::detail::DispatcherMutex());
    return thread->Priority;
}

namespace kernel {
long ActiveSystemThreads()
{
    return g_activeThreads.load();
}
}  // namespace kernel
