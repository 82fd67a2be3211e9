// Events, semaphores and the single-object wait, all under one dispatcher lock.
#include "kernel/dispatcher.h"

#include "dispatcher_lock.h"
#include "kernel/irql.h"
#include "object_types.h"

namespace kernel::detail {

// One mutex guards the state of every event and semaphore, and one condition wakes all waiters
// whichever object changed.
std::mutex& DispatcherMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& DispatcherCondition()
{
    static std::condition_variable condition;
    return condition;
}

// Steady-clock time since its epoch in 100-ns units; absolute time-outs are read on this same
// scale.
LONGLONG Now100ns()
{
    return std::chrono::duration_cast<Ticks100ns>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point Deadline(const LARGE_INTEGER& timeout)
{
    // Negative means relative: now 50,000,000 and QuadPart -10,000,000 give 60,000,000, one second
    // later. Positive values are taken as absolute on the steady clock.
    LONGLONG absolute = timeout.QuadPart < 0 ? Now100ns() - timeout.QuadPart : timeout.QuadPart;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ticks100ns(absolute)));
}

}  // namespace kernel::detail

using namespace kernel::detail;

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state)
{
    std::lock_guard lock(DispatcherMutex());
    event->Header.Type = type == NotificationEvent ? kNotificationEventObject : kSynchronizationEventObject;
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(KEVENT* event, KPRIORITY, BOOLEAN)
{
    std::lock_guard lock(DispatcherMutex());
    // Returns the state before setting; notify_all lets every waiter retry TryAcquire, and for a
    // synchronization event only the first to get the lock takes it.
    LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    DispatcherCondition().notify_all();
    return previous;
}

LONG KeResetEvent(KEVENT* event)
{
    std::lock_guard lock(DispatcherMutex());
    LONG previous = event->Header.SignalState;
    // No notify here, since a reset cannot satisfy any waiter.
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(KEVENT* event)
{
    KeResetEvent(event);
}

LONG KeReadStateEvent(KEVENT* event)
{
    std::lock_guard lock(DispatcherMutex());
    return event->Header.SignalState;
}

void KeInitializeSemaphore(KSEMAPHORE* semaphore, LONG count, LONG limit)
{
    std::lock_guard lock(DispatcherMutex());
    semaphore->Header.Type = kSemaphoreObject;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(KSEMAPHORE* semaphore, KPRIORITY, LONG adjustment, BOOLEAN)
{
    std::lock_guard lock(DispatcherMutex());
    LONG previous = semaphore->Header.SignalState;
    // Out-of-range releases leave the count unchanged and still return it: with Limit 4 and count
    // 3, an adjustment of 2 exceeds the room of 1 and is refused, as is any adjustment of zero or
    // less.
    if (adjustment <= 0 || adjustment > semaphore->Limit - previous) return previous;
    semaphore->Header.SignalState = previous + adjustment;
    DispatcherCondition().notify_all();
    return previous;
}

LONG KeReadStateSemaphore(KSEMAPHORE* semaphore)
{
    std::lock_guard lock(DispatcherMutex());
    return semaphore->Header.SignalState;
}

namespace {

// Called with the dispatcher lock held: takes the object if it is signalled.
bool TryAcquire(DISPATCHER_HEADER* header)
{
    // A notification event stays signalled for every waiter; a synchronization event is reset by
    // its one taker; a semaphore's count drops by one per taker.
    if (header->SignalState <= 0) return false;
    if (header->Type == kSynchronizationEventObject) header->SignalState = 0;
    if (header->Type == kSemaphoreObject) header->SignalState -= 1;
    return true;
}

}  // namespace

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, const LARGE_INTEGER* timeout)
{
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    // A zero time-out only tests the object and never blocks, which is why it alone is allowed at
    // DISPATCH_LEVEL and above.
    bool justTest = timeout != nullptr && timeout->QuadPart == 0;
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL && !justTest) return STATUS_INVALID_DEVICE_STATE;

    std::unique_lock lock(DispatcherMutex());
    if (timeout == nullptr) {
        // A null time-out waits without limit; the predicate runs under the lock, so the check and
        // the take happen together.
        DispatcherCondition().wait(lock, [&] { return TryAcquire(header); });
        return STATUS_SUCCESS;
    }
    if (justTest) return TryAcquire(header) ? STATUS_SUCCESS : STATUS_TIMEOUT;
    auto deadline = Deadline(*timeout);
    // wait_until returns the predicate's last value, so an object signalled right at the deadline
    // still counts as success.
    return DispatcherCondition().wait_until(lock, deadline, [&] { return TryAcquire(header); }) ? STATUS_SUCCESS
                                                                                                : STATUS_TIMEOUT;
}
