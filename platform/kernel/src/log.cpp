// Log lines written whole, prefixed for a terminal or for the journal.
#include "kernel/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kernel {
namespace {

// True when standard error is the stream systemd connected to the journal: JOURNAL_STREAM holds
// its "device:inode", which a redirected standard error no longer matches.
bool ToJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    return fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

}  // namespace

void LogV(LogLevel level, const char* format, va_list arguments)
{
    static const bool journal = ToJournal();
    static constexpr const char* kWords[] = {"error: ", "warning: ", "info: "};
    static constexpr const char* kPriorities[] = {"<3>", "<4>", "<6>"};
    const int index = static_cast<int>(level);
    char line[1024];
    int used = std::snprintf(line, sizeof line, "%s", journal ? kPriorities[index] : kWords[index]);
    const int body = std::vsnprintf(line + used, sizeof line - used - 1, format, arguments);
    const int end = body < 0 ? used : std::min<int>(used + body, sizeof line - 2);
    // One event, one line: a line break inside would start a line without its level.
    std::replace(line + used, line + end, '\n', ' ');
    used = end;
    line[used++] = '\n';
    // A failed write to the log cannot be reported anywhere else.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, static_cast<std::size_t>(used));
}

void Log(LogLevel level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogV(level, format, arguments);
    va_end(arguments);
}

}  // namespace kernel
