// Download progress on standard error: a bar redrawn in place on a terminal, else one plain
// line per finished item (for logs and scripts).
#pragma once

#include <cstdint>
#include <string>

namespace toycam {

class Progress {
public:
    Progress(int total, bool terminal);
    ~Progress();
    // Item `done` (1-based) of the total is finished as `what` with `bytes` written.
    void Step(int done, const std::string& what, std::uint64_t bytes);
    // Ends a bar's line so that the next message starts on a line of its own.
    void Finish();

private:
    int total_;
    bool terminal_;
    bool lineOpen_ = false;
};

}  // namespace toycam
