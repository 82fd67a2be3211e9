// Rate-limited refusal lines, one a second per user, with counts.
#include "refusal_log.h"

#include "log.h"

namespace camdriverd {

RefusalLog::RefusalLog(Sink sink) : sink_(std::move(sink)) {}

void RefusalLog::Write(const std::string& line)
{
    if (sink_)
        sink_(line);
    else
        Log(Level::Warning, "%s", line.c_str());
}

// A new user, or one whose last line is at least kInterval old, gets a line now; otherwise only
// the count grows: refusals at 0, 300 and 700 ms write one line and leave a count of 2 for the
// next line, at 1000 ms or later.
void RefusalLog::Refused(uid_t uid, const std::string& what, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto [entry, fresh] = peers_.try_emplace(uid);
    Peer& peer = entry->second;
    if (!fresh && now - peer.lastLine < kInterval) {
        ++peer.suppressed;
        return;
    }
    std::string line = "refused " + what;
    if (peer.suppressed > 0)
        line += " (and " + std::to_string(peer.suppressed) + " more refusals of this user since the last line)";
    peer = {now, 0};
    Write(line);
}

void RefusalLog::Flush(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    // Users still inside their second stay; a quiet user whose second is over is erased, and one
    // with a count gets its line and a fresh second.
    for (auto it = peers_.begin(); it != peers_.end();) {
        Peer& peer = it->second;
        if (now - peer.lastLine < kInterval) {
            ++it;
            continue;
        }
        if (peer.suppressed == 0) {
            it = peers_.erase(it);
            continue;
        }
        // The count is a line too: the user's next second starts with it.
        Write("refused uid " + std::to_string(it->first) + " " + std::to_string(peer.suppressed) +
              " more times since the last line");
        peer = {now, 0};
        ++it;
    }
}

}  // namespace camdriverd
