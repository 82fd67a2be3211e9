// Internal: the one lock and condition behind every waitable object, and the 100-ns clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kernel/types.h"

namespace kernel::detail {

using Ticks100ns = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>;

std::mutex& DispatcherMutex();
std::condition_variable& DispatcherCondition();

LONGLONG Now100ns();
// Deadline of a kernel time-out value (negative relative, positive absolute); the caller
// handles null.
std::chrono::steady_clock::time_point Deadline(const LARGE_INTEGER& timeout);

void SetCurrentIrql(KIRQL irql);

}  // namespace kernel::detail
