// One dispatch-level thread with a FIFO of DPCs and completion work.
#include "kernel/dispatch_thread.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "dispatcher_lock.h"
#include "kernel/dpc.h"
#include "kernel/log.h"
#include "kernel/thread_name.h"

namespace kernel {
namespace {

// Owns one worker thread and a FIFO of items, each either a queued DPC or a posted function; any
// thread adds items under mutex_ and wakes the worker, which runs them one at a time in arrival
// order.
class DispatchThread {
public:
    static DispatchThread& Instance()
    {
        // Function-local static: it is built on first use, and destroyed at program exit, which
        // stops and joins the worker.
        static DispatchThread instance;
        return instance;
    }

    ~DispatchThread()
    {
        {
            std::lock_guard lock(mutex_);
            // Run returns as soon as it sees stopping_, so items still in the queue at this point
            // are not run.
            stopping_ = true;
        }
        wake_.notify_all();
        // The join also waits for an item already running, because Run checks stopping_ only
        // between items.
        thread_.join();
    }

    void Post(std::function<void()> work)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({nullptr, std::move(work)});
        }
        wake_.notify_all();
    }

    bool InsertDpc(KDPC* dpc, PVOID argument1, PVOID argument2)
    {
        {
            std::lock_guard lock(mutex_);
            // A DPC already queued is not queued twice; the caller gets false and the arguments of
            // the first insert stay.
            if (dpc->Inserted) return false;
            dpc->Inserted = 1;
            dpc->SystemArgument1 = argument1;
            dpc->SystemArgument2 = argument2;
            queue_.push_back({dpc, {}});
        }
        wake_.notify_all();
        return true;
    }

    bool RemoveDpc(KDPC* dpc)
    {
        std::lock_guard lock(mutex_);
        if (!dpc->Inserted) return false;
        // Run clears Inserted under mutex_ as it takes a DPC off the queue, so a set flag means
        // the item is found here; a DPC whose routine is already running reads as not inserted and
        // gives false.
        for (auto item = queue_.begin(); item != queue_.end(); ++item) {
            if (item->dpc == dpc) {
                queue_.erase(item);
                break;
            }
        }
        dpc->Inserted = 0;
        return true;
    }

    bool WaitIdle(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        // Counts every item accepted so far. Example: posted_ 5, ran_ 4 with one running, 2 queued
        // gives target 7, so the wait ends once those three finish; items added later are not
        // waited for.
        unsigned long long target = posted_ + queue_.size();
        return idle_.wait_for(lock, limit, [&] { return ran_ >= target || stopping_; });
    }

private:
    struct Item {
        KDPC* dpc;
        std::function<void()> work;
    };

    // thread_ is the last declared member, so the mutex, conditions, queue and counters are built
    // before the worker starts using them.
    DispatchThread() : thread_([this] { Run(); }) {}

    void Run()
    {
        NameThisThread("dpc-dispatch");
        // Everything run here reads DISPATCH_LEVEL from KeGetCurrentIrql, so a blocking
        // KeWaitForSingleObject in a DPC routine or posted work returns
        // STATUS_INVALID_DEVICE_STATE.
        detail::SetCurrentIrql(DISPATCH_LEVEL);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            Item item = std::move(queue_.front());
            queue_.pop_front();
            ++posted_;
            PKDEFERRED_ROUTINE routine = nullptr;
            PVOID context = nullptr, argument1 = nullptr, argument2 = nullptr;
            if (item.dpc != nullptr) {
                // Cleared before the routine runs, so the routine may queue its DPC again.
                item.dpc->Inserted = 0;
                routine = item.dpc->DeferredRoutine;
                context = item.dpc->DeferredContext;
                argument1 = item.dpc->SystemArgument1;
                argument2 = item.dpc->SystemArgument2;
            }
            // Routines run without the lock, so they may call InsertDpc, RemoveDpc or Post without
            // deadlocking on mutex_.
            lock.unlock();
            // An item holds either a DPC or work, never both; a DPC whose DeferredRoutine is null
            // runs nothing but is still counted.
            if (routine != nullptr) routine(item.dpc, context, argument1, argument2);
            if (item.work) item.work();
            lock.lock();
            ++ran_;
            // Wakes WaitIdle callers so they compare ran_ with their target again.
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    unsigned long long posted_ = 0;  // items taken off the queue
    unsigned long long ran_ = 0;     // items finished
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// The work runs later on the dispatch thread, in posting order, never on the caller's thread.
void RunAtDispatchLevel(std::function<void()> work)
{
    DispatchThread::Instance().Post(std::move(work));
}

bool WaitForDispatchIdle(std::chrono::milliseconds limit)
{
    if (DispatchThread::Instance().WaitIdle(limit)) return true;
    kernel::Log(kernel::LogLevel::Warning,
                "kernel: dispatch-level work still running after %lld ms; teardown keeps what it may touch",
                static_cast<long long>(limit.count()));
    return false;
}

}  // namespace kernel

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, PVOID context)
{
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    dpc->Inserted = 0;
}

BOOLEAN KeInsertQueueDpc(KDPC* dpc, PVOID argument1, PVOID argument2)
{
    return kernel::DispatchThread::Instance().InsertDpc(dpc, argument1, argument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(KDPC* dpc)
{
    return kernel::DispatchThread::Instance().RemoveDpc(dpc) ? TRUE : FALSE;
}
