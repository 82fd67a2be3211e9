// Download progress on standard error: a bar redrawn in place on a terminal, else one plain
// line per finished item (for logs and scripts). Notes and errors said during the download go
// through it, so that on a terminal they never cut the bar or get cut by it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace toycam {

class Progress {
public:
    Progress(int total, bool terminal, std::FILE* out = stderr);
    ~Progress();
    // Item `done` (1-based) of the total is finished as `what` with `bytes` written.
    void Step(int done, const std::string& what, std::uint64_t bytes);
    // Prints "toycam: <text>" on a line of its own; a bar on the terminal is cleared first and
    // drawn again below the note.
    void Note(const std::string& text);
    // Ends a bar's line so that the next message starts on a line of its own.
    void Finish();

private:
    void DrawBar();

    int total_;
    bool terminal_;
    std::FILE* out_;
    bool lineOpen_ = false;
    int done_ = 0;
    std::string what_;
};

}  // namespace toycam
