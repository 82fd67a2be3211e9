// Log lines for refused connections: at most one a second per peer user, with a count of the
// refusals in between, so that a client that keeps knocking cannot flood the log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace camdriverd {

// Thread-safe: every member is guarded by mutex_.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    // Writes one line; the default writes a warning to the host's log.
    using Sink = std::function<void(const std::string& line)>;
    static constexpr std::chrono::milliseconds kInterval{1000};

    explicit RefusalLog(Sink sink = {});

    // A refusal of `uid` now, said as `what` ("uid 1000 pid 42 on capture: ..."): written at once
    // when the user's last line is a second old, else counted for the next line.
    void Refused(uid_t uid, const std::string& what, Clock::time_point now = Clock::now());
    // Writes the count of each user whose second has passed with refusals not yet written.
    void Flush(Clock::time_point now = Clock::now());

private:
    struct Peer {
        Clock::time_point lastLine;
        unsigned suppressed = 0;
    };
    void Write(const std::string& line);

    Sink sink_;
    std::mutex mutex_;
    std::map<uid_t, Peer> peers_;  // guarded by mutex_: users refused in the last second
};

}  // namespace camdriverd
