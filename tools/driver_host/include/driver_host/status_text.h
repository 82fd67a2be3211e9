// Names of the driver's statuses, for messages.
#pragma once

#include <string>

#include "kernel/ntstatus.h"

namespace driverhost {

// Text of a status for messages ("STATUS_NOT_IMPLEMENTED", else the hex value).
std::string StatusText(NTSTATUS status);

}  // namespace driverhost
