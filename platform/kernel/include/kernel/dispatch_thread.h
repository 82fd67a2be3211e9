// The kernel's dispatch-level thread: runs DPCs and the bus's transfer completions in order.
#pragma once

#include <functional>

namespace kernel {

// Runs work at dispatch level on the dispatch thread, after everything queued before it.
// Work must not block; it may queue more work and DPCs.
void RunAtDispatchLevel(std::function<void()> work);

// Blocks (at passive level) until everything queued before this call has run. For hosts and
// tests that tear down objects a DPC or completion may still touch; not a driver service.
void WaitForDispatchIdle();

}  // namespace kernel
