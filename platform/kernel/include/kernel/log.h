// The process's one log sink. Every layer (kernel stand-in, driver, USB backends, the driver
// host) writes its lines here: one whole line per write on standard error, starting with a level
// word ("error: ", "warning: ", "info: "), or, when standard error is the journal's stream
// (JOURNAL_STREAM names it, as systemd sets it), with the journal's "<N>" priority instead, so
// that the journal can filter by level. Thread-safe: lines of several threads never interleave.
#pragma once

#include <cstdarg>

namespace kernel {

enum class LogLevel { Error, Warning, Info };

void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogV(LogLevel level, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

}  // namespace kernel
