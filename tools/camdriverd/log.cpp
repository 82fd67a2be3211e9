// Log lines written whole, so that lines of several threads never interleave.
#include "log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace camdriverd {

void Log(Level level, const char* format, ...)
{
    static constexpr const char* kWords[] = {"info", "warning", "error"};
    char line[1024];
    int used = std::snprintf(line, sizeof line, "%s: ", kWords[static_cast<int>(level)]);
    va_list arguments;
    va_start(arguments, format);
    const int body = std::vsnprintf(line + used, sizeof line - used - 1, format, arguments);
    va_end(arguments);
    used = body < 0 ? used : std::min<int>(used + body, sizeof line - 2);
    line[used++] = '\n';
    // A failed write to the log cannot be reported anywhere else.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, static_cast<std::size_t>(used));
}

}  // namespace camdriverd
