// Per-thread interrupt-request level.
#include "kernel/irql.h"

#include <cstdio>
#include <cstdlib>

#include "dispatcher_lock.h"
#include "kernel/log.h"

namespace {
// Per thread: each thread starts at PASSIVE_LEVEL and sees only its own changes.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql()
{
    return t_irql;
}

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql)
{
    // Raising to the same level is allowed; only a lower level aborts.
    if (newIrql < t_irql) {
        kernel::Log(kernel::LogLevel::Error, "KeRaiseIrql: %u is below the current level %u", newIrql, t_irql);
        std::abort();
    }
    *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    if (newIrql > t_irql) {
        kernel::Log(kernel::LogLevel::Error, "KeLowerIrql: %u is above the current level %u", newIrql, t_irql);
        std::abort();
    }
    t_irql = newIrql;
}

namespace kernel::detail {
void SetCurrentIrql(KIRQL irql)
{
    // Sets the level with none of the raise or lower checks; the dispatch thread uses it to start
    // at DISPATCH_LEVEL.
    t_irql = irql;
}
}  // namespace kernel::detail
