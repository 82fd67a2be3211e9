// "kind=probability" options of the simulated camera's seeded faults, as camcap and camdriverd take them.
#pragma once

#include <string>

#include "capture_client/embedded_host.h"

namespace capture {

// False for anything but a known kind and a probability in 0..1.
bool ParseFault(const std::string& text, FaultRate& rate);
// What a fault option looks like, for messages and help.
inline constexpr const char* kFaultKinds = "lost-packet, empty-packet, corrupt-packet, transfer-error";

}  // namespace capture
