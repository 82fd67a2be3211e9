// What one connection on a device socket serves: its requests in order, and the clean-up when the
// client goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "kernel/ntstatus.h"
#include "user/device_protocol.h"

namespace camdriverd {

struct Response {
    NTSTATUS status = STATUS_SUCCESS;
    std::uint32_t information = 0;
    std::span<const std::uint8_t> output;  // the session's own bytes, valid until its next request
};

// Thread-bound: a session is used by its connection's thread only.
class Session {
public:
    virtual ~Session() = default;
    // One request whose header passed the protocol checks (its input is inputSize bytes).
    // `cancel` becomes true when the client asks to cancel, goes away, or the host stops.
    virtual Response Handle(const devproto::RequestHeader& header, std::span<const std::uint8_t> input,
                            const std::atomic<bool>& cancel) = 0;
    // The connection ends: what the client left open is closed as its class would close it.
    virtual void End() = 0;
};

}  // namespace camdriverd
