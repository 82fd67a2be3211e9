// The driver host's lines go to the process's one log sink, as the driver's and the kernel
// stand-in's do.
#include "log.h"

#include <cstdarg>

#include "kernel/log.h"

namespace camdriverd {

void Log(Level level, const char* format, ...)
{
    static constexpr kernel::LogLevel kLevels[] = {kernel::LogLevel::Info, kernel::LogLevel::Warning,
                                                   kernel::LogLevel::Error};
    va_list arguments;
    va_start(arguments, format);
    kernel::LogV(kLevels[static_cast<int>(level)], format, arguments);
    va_end(arguments);
}

}  // namespace camdriverd
