// DPCs: run at dispatch level on the dispatch thread, once per insertion, removable while queued.
#include "kernel/dpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

#include "kernel/dispatch_thread.h"
#include "kernel/irql.h"

namespace {

using namespace std::chrono_literals;

// The counters are atomic because the routine runs on the dispatch thread; argumentSeen is read
// only after WaitForDispatchIdle.
struct DpcProbe {
    std::atomic<int> runs{0};
    std::atomic<int> levelSeen{-1};
    PVOID argumentSeen = nullptr;
};

void ProbeRoutine(KDPC*, PVOID context, PVOID argument1, PVOID)
{
    auto* probe = static_cast<DpcProbe*>(context);
    probe->levelSeen = KeGetCurrentIrql();
    probe->argumentSeen = argument1;
    ++probe->runs;
}

// Holds the dispatch thread until released, so DPCs queued meanwhile stay queued.
class DispatchGate {
public:
    DispatchGate()
    {
        // The held work waits up to 5 s for Open, so a failed test cannot hold the dispatch thread
        // forever.
        kernel::RunAtDispatchLevel([this] {
            entered_.release();
            (void)open_.try_acquire_for(5s);
            left_.release();
        });
        // The constructor returns only once the held work is running, so any DPC queued afterwards
        // waits behind it.
        EXPECT_TRUE(entered_.try_acquire_for(5s));
    }
    // The held work uses this object's semaphores, so the destructor must see it leave before they
    // are destroyed.
    ~DispatchGate()
    {
        Open();
        EXPECT_TRUE(left_.try_acquire_for(5s));  // the held work must be done with this object
    }
    void Open()
    {
        // Without the flag, a second Open would release the binary semaphore past its maximum of
        // 1.
        if (!opened_) open_.release();
        opened_ = true;
    }

private:
    std::binary_semaphore entered_{0};
    std::binary_semaphore open_{0};
    std::binary_semaphore left_{0};
    bool opened_ = false;
};

TEST(KernelDpc, SecondInsertionOfAQueuedDpcReturnsFalseAndItRunsOnce)
{
    DpcProbe probe;
    KDPC dpc;
    KeInitializeDpc(&dpc, ProbeRoutine, &probe);
    int first = 1, second = 2;
    {
        DispatchGate gate;
        EXPECT_TRUE(KeInsertQueueDpc(&dpc, &first, nullptr));
        // The DPC is still queued, so this insertion is refused and keeps the first argument,
        // which the checks after the gate confirm.
        EXPECT_FALSE(KeInsertQueueDpc(&dpc, &second, nullptr));
    }
    // The gate has closed by this point, so the DPC can run; waiting for idle makes its effects
    // visible.
    kernel::WaitForDispatchIdle();
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_EQ(probe.argumentSeen, &first);
    EXPECT_EQ(probe.levelSeen.load(), DISPATCH_LEVEL);

    EXPECT_TRUE(KeInsertQueueDpc(&dpc, &second, nullptr));
    kernel::WaitForDispatchIdle();
    EXPECT_EQ(probe.runs.load(), 2);
    EXPECT_EQ(probe.argumentSeen, &second);
}

TEST(KernelDpc, RemovedDpcDoesNotRun)
{
    DpcProbe probe;
    KDPC dpc;
    KeInitializeDpc(&dpc, ProbeRoutine, &probe);
    {
        DispatchGate gate;
        EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
        EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
        // Once the DPC is removed it is no longer queued, so a second removal returns FALSE.
        EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
    }
    kernel::WaitForDispatchIdle();
    EXPECT_EQ(probe.runs.load(), 0);
}

// Work that never finishes must not hang a teardown: the wait gives up and says so.
TEST(KernelDpc, IdleWaitIsBoundedWhileDispatchWorkIsStuck)
{
    DispatchGate gate;
    // The gate holds the dispatch thread, so the 50 ms wait gives up and returns false.
    EXPECT_FALSE(kernel::WaitForDispatchIdle(50ms));
    gate.Open();
    EXPECT_TRUE(kernel::WaitForDispatchIdle());
}

struct Requeue {
    KDPC dpc;
    std::atomic<int> runs{0};
};

void RequeueRoutine(KDPC* dpc, PVOID context, PVOID, PVOID)
{
    auto* requeue = static_cast<Requeue*>(context);
    // Runs 1 to 4 each queue the DPC again and run 5 does not, so it runs exactly five times.
    if (++requeue->runs < 5) KeInsertQueueDpc(dpc, nullptr, nullptr);
}

TEST(KernelDpc, RoutineMayQueueItselfAgain)
{
    Requeue requeue;
    KeInitializeDpc(&requeue.dpc, RequeueRoutine, &requeue);
    EXPECT_TRUE(KeInsertQueueDpc(&requeue.dpc, nullptr, nullptr));
    // Waits once per expected run, since each requeue can leave new work after an idle point.
    for (int i = 0; i < 5; ++i) kernel::WaitForDispatchIdle();
    EXPECT_EQ(requeue.runs.load(), 5);
}

}  // namespace
