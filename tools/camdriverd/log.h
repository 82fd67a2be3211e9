// The driver host's log: one event a line on standard error, a level word first (or journald's <N>),
// no colour and no time stamp (the journal adds it). Thread-safe: each line is one write.
#pragma once

namespace camdriverd {

enum class Level { Info, Warning, Error };

void Log(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace camdriverd
