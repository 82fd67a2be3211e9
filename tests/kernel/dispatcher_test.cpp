// Waits, events, semaphores, spin locks, interlocked operations and the dispatch-level rules.
#include "kernel/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/irql.h"
#include "kernel/sync.h"
#include "kernel/time.h"

namespace {

using namespace std::chrono_literals;

// Builds a negative count of 100 ns units, the form the waits here treat as relative; 60 ms
// becomes -600000.
LARGE_INTEGER Relative(std::chrono::milliseconds ms)
{
    LARGE_INTEGER value;
    value.QuadPart = -static_cast<LONGLONG>(ms.count()) * 10000;
    return value;
}

LONGLONG ElapsedMs(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // Integer division truncates, so 59.99 ms reads as 59.
    return (now.QuadPart - start.QuadPart) / 10000;
}

TEST(KernelWait, RelativeTimeOutExpiresAfterTheInterval)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    LARGE_INTEGER timeout = Relative(60ms);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    // Checks only a lower bound, since the scheduler may wake the wait late but must not wake it
    // early.
    EXPECT_GE(ElapsedMs(start), 60);
}

TEST(KernelWait, ZeroAndPastAbsoluteTimeOutsOnlyTest)
{
    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 0, 4);
    LARGE_INTEGER zero{};
    LARGE_INTEGER past;
    KeQuerySystemTime(&past);
    // A positive value one 100 ns unit before now is an absolute deadline already past, so the
    // wait must time out at once instead of blocking.
    past.QuadPart -= 1;
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);
    KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
    // With the count raised to 1, a zero time-out poll succeeds and takes the count back to 0.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
}

TEST(KernelWait, SignalFromAnotherThreadEndsTheWaitEarly)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        KeSetEvent(&event, 0, FALSE);
    });
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    LARGE_INTEGER timeout = Relative(5000ms);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
    // The 4000 ms bound is well under the 5000 ms time-out, showing that the set released the wait
    // rather than the time-out.
    EXPECT_LT(ElapsedMs(start), 4000);
    setter.join();
}

// Two waiters on one event, one KeSetEvent: how many get through, and what state is left.
struct EventKindCase {
    EVENT_TYPE type;
    int releasedBySecondSet;  // waiters through after the first set
    LONG stateAfter;
};

class KernelEventKind : public ::testing::TestWithParam<EventKindCase> {};

TEST_P(KernelEventKind, OneSetReleasesTheRightNumberOfWaiters)
{
    KEVENT event;
    KeInitializeEvent(&event, GetParam().type, FALSE);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            // The 600 ms time-out lets the waiter that a synchronization event does not release
            // finish, and counts it as not through.
            LARGE_INTEGER timeout = Relative(600ms);
            if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) ++through;
        });
    }
    // The sleep gives both waiters time to block before the single set, so the test measures
    // release, not an already-signalled event.
    std::this_thread::sleep_for(50ms);
    KeSetEvent(&event, 0, FALSE);
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(through.load(), GetParam().releasedBySecondSet);
    EXPECT_EQ(KeReadStateEvent(&event), GetParam().stateAfter);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KernelEventKind,
                         ::testing::Values(EventKindCase{NotificationEvent, 2, 1},
                                           EventKindCase{SynchronizationEvent, 1, 0}),
                         [](const auto& info) {
                             // Names the cases Notification and Synchronization in the test
                             // output.
                             return std::string(info.param.type == NotificationEvent ? "Notification"
                                                                                     : "Synchronization");
                         });

TEST(KernelEvent, ResetReturnsThePreviousState)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    // Created signalled, so the reset returns the previous state 1; the set then returns the
    // previous state 0.
    EXPECT_EQ(KeResetEvent(&event), 1);
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
}

TEST(KernelSemaphore, ReleaseBeyondTheLimitIsRefused)
{
    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 0, 2);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 0);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 1);
    // The third release would take the count from 2 to 3, past the limit of 2; it returns the
    // previous count, 2, and the state stays 2.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 2);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 2);
    LARGE_INTEGER zero{};
    // This zero-time-out wait takes the count from 2 to 1.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 1);  // 1 + 2 > 2: refused
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    // After the count reaches 0, a further zero-time-out poll times out.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST(KernelSemaphore, EachReleaseLetsOneWaitThrough)
{
    KSEMAPHORE semaphore;
    // The limit is large enough that no release here is refused, so the count only tracks releases
    // minus successful waits.
    KeInitializeSemaphore(&semaphore, 0, 0x7FFFFFFF);
    std::atomic<int> through{0};
    std::thread waiter([&] {
        LARGE_INTEGER timeout = Relative(2000ms);
        // Releases may happen before the waiter starts; they accumulate in the count, so three
        // successes still arrive, and the 2000 ms time-out ends the loop if any are lost.
        while (KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) {
            if (++through == 3) return;
        }
    });
    for (int i = 0; i < 3; ++i) KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
    waiter.join();
    EXPECT_EQ(through.load(), 3);
    EXPECT_EQ(KeReadStateSemaphore(&semaphore), 0);
}

TEST(KernelIrql, BlockingWaitsAreRefusedAtDispatchLevel)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    LARGE_INTEGER zero{};
    LARGE_INTEGER shortWait = Relative(1ms);
    // At dispatch level a wait that could block is refused, whether its time-out is short or null
    // (no time-out), and a delay is refused in the same way.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &shortWait), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &shortWait), STATUS_INVALID_DEVICE_STATE);
    // A zero-time-out poll cannot block, so it is allowed, and it succeeds because the event was
    // created signalled.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(KernelSpinLock, HoldsDispatchLevelAndExcludesOtherThreads)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // A plain long, not atomic: reaching 4 × 2000 = 8000 relies on the spin lock alone.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                KIRQL old;
                KeAcquireSpinLock(&lock, &old);
                EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
                ++counter;
                KeReleaseSpinLock(&lock, old);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 8000);
    // Each thread lowers its own level on release, so the test thread stays at passive level
    // throughout.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(KernelInterlocked, CountersAndCompareExchange)
{
    LONG value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) InterlockedIncrement(&value);
            for (int i = 0; i < 2000; ++i) InterlockedDecrement(&value);
        });
    }
    for (auto& thread : threads) thread.join();
    // Each of the 4 threads adds 5000 and subtracts 2000: 4 × 3000 = 12000.
    EXPECT_EQ(value, 12000);
    EXPECT_EQ(InterlockedCompareExchange(&value, 4, 1), 12000);  // no match: unchanged
    EXPECT_EQ(value, 12000);
    // The arguments are destination, exchange value and comparand, and the original value is
    // returned either way; here the comparand matches, so 4 is stored.
    EXPECT_EQ(InterlockedCompareExchange(&value, 4, 12000), 12000);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(InterlockedExchange(&value, 9), 4);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 2), 9);
    EXPECT_EQ(value, 11);
}

struct Record {
    int id;
    LIST_ENTRY link;
};

TEST(KernelList, InterlockedInsertAndRemoveKeepOrder)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    LIST_ENTRY head;
    InitializeListHead(&head);
    Record a{1, {}}, b{2, {}}, c{3, {}};
    // Insertion returns the entry that was first before the call: nullptr for an empty list, then
    // a.
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &a.link, &lock), nullptr);
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &b.link, &lock), &a.link);
    // Insertion at the head returns the old first entry a, and leaves the order c, a, b.
    EXPECT_EQ(ExInterlockedInsertHeadList(&head, &c.link, &lock), &a.link);
    std::vector<int> order;
    // Removal returns null once the list is empty, which ends the loop.
    while (LIST_ENTRY* entry = ExInterlockedRemoveHeadList(&head, &lock)) {
        order.push_back(CONTAINING_RECORD(entry, Record, link)->id);
    }
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    EXPECT_TRUE(IsListEmpty(&head));
}

TEST(KernelList, RemoveEntryFromTheMiddle)
{
    LIST_ENTRY head;
    InitializeListHead(&head);
    Record a{1, {}}, b{2, {}}, c{3, {}};
    InsertTailList(&head, &a.link);
    InsertTailList(&head, &b.link);
    InsertTailList(&head, &c.link);
    // Returns FALSE because a and c are still in the list after b is removed.
    EXPECT_FALSE(RemoveEntryList(&b.link));
    EXPECT_EQ(CONTAINING_RECORD(RemoveHeadList(&head), Record, link)->id, 1);
    EXPECT_EQ(CONTAINING_RECORD(RemoveHeadList(&head), Record, link)->id, 3);
    EXPECT_TRUE(IsListEmpty(&head));
}

TEST(KernelTime, DelayAndTickCountAdvance)
{
    LARGE_INTEGER startTime, startTicks, endTicks;
    KeQuerySystemTime(&startTime);
    KeQueryTickCount(&startTicks);
    LARGE_INTEGER delay = Relative(40ms);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    KeQueryTickCount(&endTicks);
    EXPECT_GE(ElapsedMs(startTime), 40);
    // Ticks times the increment gives 100 ns units; the bound is 40 ms minus one increment,
    // because the tick count can lag real time by up to one tick.
    EXPECT_GE((endTicks.QuadPart - startTicks.QuadPart) * KeQueryTimeIncrement(), 40 * 10000 - KeQueryTimeIncrement());
}

}  // namespace
