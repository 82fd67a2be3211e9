// Socket transfers with deadlines and stop flags; the runtime directory every program agrees on.
#include "user/socket_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>

namespace devproto {

// Each send uses MSG_DONTWAIT, so it never blocks. A full socket (EAGAIN) or an interrupted call
// falls through to a poll for writability, and the loop then tries again. MSG_NOSIGNAL makes a
// closed peer an error return rather than SIGPIPE. Returns false on any other error, or when the
// deadline passes with bytes still unsent. A size of 0 returns true at once.
bool SendAll(int fd, const void* data, std::size_t size, Deadline deadline)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // The added millisecond stops a sub-millisecond remainder from truncating to a
        // zero-timeout poll that would spin: 0.4 ms left becomes 0 + 1 = 1 ms. The wait never
        // exceeds one second.
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                       std::chrono::milliseconds(1),
                                   std::chrono::milliseconds(1000));
        pollfd entry{fd, POLLOUT, 0};
        // Readiness is not checked here: a timeout and a ready socket both loop back, and the next
        // send decides.
        if (poll(&entry, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) return false;
    }
    return true;
}

// Fills exactly `size` bytes. The stop flag and the deadline are checked before every wait. With a
// stop flag, each poll lasts at most kStopPoll, so a raised flag is seen within that period.
// Closed means the peer ended before any byte arrived; Cut means it ended partway through.
IoResult ReceiveAll(int fd, void* data, std::size_t size, Deadline deadline, const std::atomic<bool>* stop)
{
    auto* bytes = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        if (stop != nullptr && stop->load()) return IoResult::Stopped;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return IoResult::TimedOut;
        auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
        if (stop != nullptr) wait = std::min(wait, kStopPoll);
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) return IoResult::Failed;
        // A timeout or an interrupted poll loops back, so the stop flag and the deadline are
        // checked again.
        if (ready <= 0) continue;
        const ssize_t count = recv(fd, bytes + got, size - got, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count < 0) return errno == ECONNRESET ? (got == 0 ? IoResult::Closed : IoResult::Cut) : IoResult::Failed;
        if (count == 0) return got == 0 ? IoResult::Closed : IoResult::Cut;
        got += static_cast<std::size_t>(count);
    }
    return IoResult::Done;
}

// sun_path must also hold the terminating NUL, hence the strict less-than.
bool FitsSocketPath(const std::string& path)
{
    return path.size() < sizeof(sockaddr_un::sun_path);
}

// The order is the explicit argument, then kRuntimeDirVariable if it is non-empty, then an
// absolute XDG_RUNTIME_DIR plus /camdriver, then the fixed path.
std::string RuntimeDirectory(const std::string& explicitDir)
{
    if (!explicitDir.empty()) return explicitDir;
    if (const char* dir = std::getenv(kRuntimeDirVariable); dir != nullptr && *dir != '\0') return dir;
    // Relative values are invalid by the base-directory rules and are ignored.
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/camdriver";
    return "/run/camdriver";
}

}  // namespace devproto
