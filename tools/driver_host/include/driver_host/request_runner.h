// Sends one stream-class request to the driver and waits for its completion, within a bound.
#pragma once

#include <atomic>
#include <chrono>

#include "kernel/stream_class_port.h"

namespace driverhost {

// How long a request may take before the client gives up on it. Every driver request is
// served by one worker; a read may wait about 2 s there for a frame.
inline constexpr std::chrono::milliseconds kRequestLimit{10000};
// After a cancel, how long the driver gets to hand the request back.
inline constexpr std::chrono::milliseconds kCancelLimit{3000};

// How often a wait looks at its cancel flag.
inline constexpr std::chrono::milliseconds kCancelPoll{10};

// Sends the request and waits for its completion; returns its Status. A request that does
// not complete within `limit`, or whose `cancel` flag (may be null) becomes true meanwhile,
// is cancelled through the port; STATUS_IO_TIMEOUT when it still does not come back (the
// request must then outlive the port, see `Abandoned`).
NTSTATUS RunRequest(kernel::StreamClassPort& port, kernel::StreamRequest& request,
                    std::chrono::milliseconds limit = kRequestLimit, const std::atomic<bool>* cancel = nullptr);

// True when the request was sent, never completed and therefore must not be freed while the
// driver may still write into it.
bool Abandoned(const kernel::StreamRequest& request);

}  // namespace driverhost
