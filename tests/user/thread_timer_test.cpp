// Thread timers: periodic calls on a thread of their own, stopped and joined by KillTimer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "user/thread_timer.h"

namespace {

// These are atomics because the callbacks write them on the timer's thread while the test reads
// them on its own.
std::atomic<int> g_ticks;
std::atomic<UINT_PTR> g_lastId;
std::atomic<bool> g_onOtherThread;
std::thread::id g_testThread;

// Checks that thread timers pass a null window and WM_TIMER, then records the id and whether the
// call came from a thread other than the test's.
void Count(HWND window, UINT message, UINT_PTR id, DWORD)
{
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(message, WM_TIMER);
    g_lastId = id;
    g_onOtherThread = std::this_thread::get_id() != g_testThread;
    ++g_ticks;
}

// Polls every 10 ms for at most 1000 rounds, about 10 s, and reports whether the count was
// reached.
bool WaitFor(const std::atomic<int>& value, int atLeast)
{
    for (int i = 0; i < 1000 && value < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value >= atLeast;
}

std::atomic<int> g_witnessTicks;

void Witness(HWND, UINT, UINT_PTR, DWORD)
{
    ++g_witnessTicks;
}

// Lets `periods` periods of `elapse` ms pass, counted by a timer of its own: a timer that was not
// stopped would have ticked meanwhile.
bool LetPeriodsPass(UINT elapse, int periods)
{
    g_witnessTicks = 0;
    // An id of 0 lets SetTimer choose one; a result of 0 means no witness timer was started.
    const UINT_PTR witness = SetTimer(nullptr, 0, elapse, Witness);
    const bool passed = witness != 0 && WaitFor(g_witnessTicks, periods);
    KillTimer(nullptr, witness);
    return passed;
}

TEST(ThreadTimer, TicksOnItsOwnThreadUntilKilled)
{
    g_ticks = 0;
    g_testThread = std::this_thread::get_id();
    const UINT_PTR id = SetTimer(nullptr, 0, 20, Count);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor(g_ticks, 3));
    EXPECT_EQ(g_lastId, id);
    EXPECT_TRUE(g_onOtherThread);
    EXPECT_NE(KillTimer(nullptr, id), 0);
    const int afterKill = g_ticks;
    // Five 20 ms periods counted by the witness, about 100 ms, give a timer that was not really
    // stopped time to tick.
    ASSERT_TRUE(LetPeriodsPass(20, 5));
    EXPECT_EQ(g_ticks, afterKill);
    // A second kill of the same id fails because the id is no longer known.
    EXPECT_EQ(KillTimer(nullptr, id), 0);
}

TEST(ThreadTimer, RefusesWindowTimersAndUnknownIds)
{
    // Timers for a window and timers without a callback are both refused.
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(1), 0, 20, Count), 0u);
    EXPECT_EQ(SetTimer(nullptr, 0, 20, nullptr), 0u);
    EXPECT_EQ(KillTimer(nullptr, 987654), 0);
}

std::atomic<UINT_PTR> g_selfKillingId;
std::atomic<int> g_selfKillCalls;

void KillSelf(HWND, UINT, UINT_PTR id, DWORD)
{
    ++g_selfKillCalls;
    // KillTimer called from the timer's own callback must succeed and return.
    EXPECT_NE(KillTimer(nullptr, id), 0);
}

TEST(ThreadTimer, ACallbackMayStopItsOwnTimer)
{
    g_selfKillCalls = 0;
    const UINT_PTR id = SetTimer(nullptr, 0, 10, KillSelf);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor(g_selfKillCalls, 1));
    ASSERT_TRUE(LetPeriodsPass(10, 10));
    // Exactly one call, so no tick follows a kill from inside the callback.
    EXPECT_EQ(g_selfKillCalls, 1);
}

}  // namespace
