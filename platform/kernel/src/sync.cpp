// Spin locks, interlocked operations and spin-lock protected lists.
#include "kernel/sync.h"

#include <atomic>
#include <thread>

#include "kernel/irql.h"

namespace {

// Test-and-test-and-set: the exchange tries to claim the word, and while another holder keeps it
// set, the inner loop only reads it. The counter is never reset, so after 64 polls in one call
// every further poll yields.
void Spin(KSPIN_LOCK* lock)
{
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    int spins = 0;
    while (word.exchange(1, std::memory_order_acquire) != 0) {
        while (word.load(std::memory_order_relaxed) != 0) {
            // The holder may be a preempted thread on a busy 2-core machine: let it run.
            if (++spins > 64) std::this_thread::yield();
        }
    }
}

void Unspin(KSPIN_LOCK* lock)
{
    std::atomic_ref<KSPIN_LOCK>(*lock).store(0, std::memory_order_release);
}

}  // namespace

void KeInitializeSpinLock(KSPIN_LOCK* lock)
{
    std::atomic_ref<KSPIN_LOCK>(*lock).store(0);
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql)
{
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    Spin(lock);
}

// The lock is cleared before the IRQL drops, so code that runs once the IRQL is lowered does not
// find it still held.
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql)
{
    Unspin(lock);
    KeLowerIrql(oldIrql);
}

// For callers already at DISPATCH_LEVEL: no IRQL is raised or saved, so the matching release is
// KeReleaseSpinLockFromDpcLevel.
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock)
{
    Spin(lock);
}
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock)
{
    Unspin(lock);
}

// Returns the new value, whereas InterlockedExchangeAdd returns the value from before the add.
LONG InterlockedIncrement(LONG* addend)
{
    return std::atomic_ref<LONG>(*addend).fetch_add(1) + 1;
}
LONG InterlockedDecrement(LONG* addend)
{
    return std::atomic_ref<LONG>(*addend).fetch_sub(1) - 1;
}
LONG InterlockedExchange(LONG* target, LONG value)
{
    return std::atomic_ref<LONG>(*target).exchange(value);
}
LONG InterlockedExchangeAdd(LONG* addend, LONG value)
{
    return std::atomic_ref<LONG>(*addend).fetch_add(value);
}

// On failure compare_exchange_strong writes the current value into comparand, and on success
// comparand already equals it, so the caller always gets the value found before the call.
LONG InterlockedCompareExchange(LONG* destination, LONG exchange, LONG comparand)
{
    std::atomic_ref<LONG>(*destination).compare_exchange_strong(comparand, exchange);
    return comparand;
}

namespace {

// Returns the entry that was first before the insert, or nullptr if the list was empty.
LIST_ENTRY* InsertLocked(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock,
                         void (*insert)(LIST_ENTRY*, LIST_ENTRY*))
{
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    LIST_ENTRY* first = IsListEmpty(head) ? nullptr : head->Flink;
    insert(head, entry);
    KeReleaseSpinLock(lock, old);
    return first;
}

}  // namespace

LIST_ENTRY* ExInterlockedInsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock)
{
    return InsertLocked(head, entry, lock, InsertHeadList);
}

LIST_ENTRY* ExInterlockedInsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry, KSPIN_LOCK* lock)
{
    return InsertLocked(head, entry, lock, InsertTailList);
}

// Returns nullptr on an empty list.
LIST_ENTRY* ExInterlockedRemoveHeadList(LIST_ENTRY* head, KSPIN_LOCK* lock)
{
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    LIST_ENTRY* first = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    KeReleaseSpinLock(lock, old);
    return first;
}
