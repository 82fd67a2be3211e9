// Monotonic 100-ns system time, tick count and thread delays.
#include "kernel/time.h"

#include <thread>

#include "dispatcher_lock.h"
#include "kernel/irql.h"

namespace {
// 156250 units of 100 ns make 15.625 ms.
constexpr ULONG kTimeIncrement = 156250;  // 15.625 ms per tick
}

void KeQuerySystemTime(LARGE_INTEGER* currentTime)
{
    currentTime->QuadPart = kernel::detail::Now100ns();
}

void KeQueryTickCount(LARGE_INTEGER* tickCount)
{
    // For example, one second is 10,000,000 units, and 10,000,000 / 156250 gives 64 ticks.
    tickCount->QuadPart = kernel::detail::Now100ns() / kTimeIncrement;
}

ULONG KeQueryTimeIncrement()
{
    return kTimeIncrement;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, const LARGE_INTEGER* interval)
{
    // Sleeping is refused at DISPATCH_LEVEL or above.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) return STATUS_INVALID_DEVICE_STATE;
    std::this_thread::sleep_until(kernel::detail::Deadline(*interval));
    return STATUS_SUCCESS;
}
