// The unplug watch: every 200 ms it looks whether the driver announced the camera unplugged.
#pragma once

#include "user/thread_timer.h"

namespace zvqm {

inline constexpr UINT kWatchPeriodMs = 200;

// The timer callback (runs on the timer's own thread; takes no library lock).
void UnplugWatch(HWND window, UINT message, UINT_PTR timerId, DWORD tickCount);

}  // namespace zvqm
