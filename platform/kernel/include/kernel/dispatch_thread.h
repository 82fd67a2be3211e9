// The kernel's dispatch-level thread: runs DPCs and the bus's transfer completions in order.
#pragma once

#include <chrono>
#include <functional>

namespace kernel {

// Runs work at dispatch level on the dispatch thread, after everything queued before it.
// Work must not block; it may queue more work and DPCs.
void RunAtDispatchLevel(std::function<void()> work);

// How long a teardown waits for dispatch-level work before it reports it stuck.
constexpr std::chrono::seconds kDispatchIdleLimit{30};

// Blocks (at passive level) until everything queued before this call has run, at most `limit`.
// For hosts and tests that tear down objects a DPC or completion may still touch; not a driver
// service. False, with a line on standard error, when the work has not finished by then: the
// caller keeps what that work may still touch.
bool WaitForDispatchIdle(std::chrono::milliseconds limit = kDispatchIdleLimit);

}  // namespace kernel
