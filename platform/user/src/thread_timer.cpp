// Thread timers: one thread per timer, stopped and joined by KillTimer.
#include "user/thread_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "immortal.h"

namespace {

// Threads: `stop` and the wait are guarded by `mutex`; `thread` is touched only by SetTimer and
// KillTimer (under the timers' mutex for the lookup, outside it for the join).
struct Timer {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

// Never destroyed: a library may stop its timer from its own static destructor.
struct Timers {
    std::mutex mutex;
    std::map<UINT_PTR, std::shared_ptr<Timer>> running;
    UINT_PTR nextId = 1;
};

Timers& AllTimers()
{
    return user_detail::Immortal<Timers>();
}

void RunTimer(std::shared_ptr<Timer> timer, UINT_PTR id, UINT elapse, TIMERPROC callback)
{
    const auto period = std::chrono::milliseconds(elapse == 0 ? 1 : elapse);
    std::unique_lock lock(timer->mutex);
    while (!timer->wake.wait_for(lock, period, [&] { return timer->stop; })) {
        lock.unlock();
        callback(nullptr, WM_TIMER, id, GetTickCount());
        lock.lock();
    }
}

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR, UINT elapse, TIMERPROC callback)
{
    if (window != nullptr || callback == nullptr) return 0;
    auto timer = std::make_shared<Timer>();
    Timers& timers = AllTimers();
    std::lock_guard lock(timers.mutex);
    const UINT_PTR id = timers.nextId++;
    try {
        timer->thread = std::thread(RunTimer, timer, id, elapse, callback);
    } catch (const std::system_error&) {
        return 0;
    }
    timers.running.emplace(id, timer);
    return id;
}

BOOL KillTimer(HWND, UINT_PTR timerId)
{
    std::shared_ptr<Timer> timer;
    {
        Timers& timers = AllTimers();
        std::lock_guard lock(timers.mutex);
        auto found = timers.running.find(timerId);
        if (found == timers.running.end()) return 0;
        timer = std::move(found->second);
        timers.running.erase(found);
    }
    {
        std::lock_guard lock(timer->mutex);
        timer->stop = true;
    }
    timer->wake.notify_all();
    if (timer->thread.get_id() == std::this_thread::get_id()) {
        // Called from its own callback: the thread ends when the callback returns.
        timer->thread.detach();
    } else {
        timer->thread.join();
    }
    return 1;
}

DWORD GetTickCount()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
