// Thread timers and plain waits.
//
// A Win32 thread timer without a window runs its callback from the creating thread's message
// loop. Linux threads have no message queue, so each timer here runs its callback on a thread of
// its own, one call at a time, every `elapse` milliseconds until KillTimer.
#pragma once

#include "user/module_types.h"

inline constexpr UINT WM_TIMER = 0x0113;

using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR timerId, DWORD tickCount);

// Starts a periodic timer; window must be null (no window timers) and idEvent is ignored.
// Returns the new timer's id (never 0), or 0 when no thread could be started.
UINT_PTR SetTimer(HWND window, UINT_PTR idEvent, UINT elapse, TIMERPROC callback);
// Stops the timer and waits until a callback that is running has returned (from the timer's own
// callback it only stops it). Nonzero when the id named a running timer.
BOOL KillTimer(HWND window, UINT_PTR timerId);

// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
