// The driver host's log is the process's one log sink (kernel/log.h), which every layer writes to:
// one event a line on standard error, a level word first (or journald's <N>).
#pragma once

#include "kernel/log.h"

namespace camdriverd {

using Level = kernel::LogLevel;
using kernel::Log;

}  // namespace camdriverd
