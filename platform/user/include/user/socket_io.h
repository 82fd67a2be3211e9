// Bounded transfers on a stream socket, shared by the driver host and its clients.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace devproto {

using Deadline = std::chrono::steady_clock::time_point;

enum class IoResult {
    Done,
    Closed,    // the peer closed before the first byte (a clean end between messages)
    Cut,       // the peer closed in the middle
    TimedOut,  // the deadline passed
    Stopped,   // `stop` became true
    Failed,    // a socket error
};

// How often a wait looks at its stop flag.
inline constexpr std::chrono::milliseconds kStopPoll{50};

// Sends every byte by `deadline` (a closed peer gives false, never SIGPIPE).
bool SendAll(int fd, const void* data, std::size_t size, Deadline deadline = Deadline::max());
// Receives exactly `size` bytes by `deadline`; `stop` (may be null) ends the wait early.
IoResult ReceiveAll(int fd, void* data, std::size_t size, Deadline deadline, const std::atomic<bool>* stop);

// "runtimeDir/name" as a socket address; false when it does not fit.
bool FitsSocketPath(const std::string& path);

// The runtime directory of the device sockets: `explicitDir` when given, else
// $CAMDRIVER_RUNTIME_DIR, else $XDG_RUNTIME_DIR/camdriver, else /run/camdriver.
std::string RuntimeDirectory(const std::string& explicitDir = {});
inline constexpr const char* kRuntimeDirVariable = "CAMDRIVER_RUNTIME_DIR";
// The socket of the stream class's capture filter.
inline constexpr const char* kCaptureSocket = "capture";

}  // namespace devproto
