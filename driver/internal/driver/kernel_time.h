// System time and thread delays as the driver uses them: plain 100-ns values instead of LARGE_INTEGER records.
#pragma once

#include "kernel/time.h"

// Current system time, 100-ns units.
inline LONGLONG SystemTimeNow()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}

// Blocks the calling thread; interval in 100-ns units, negative for a relative wait.
inline void DelayExecution(LONGLONG interval)
{
    LARGE_INTEGER wait;
    wait.QuadPart = interval;
    KeDelayExecutionThread(KernelMode, FALSE, &wait);
}
