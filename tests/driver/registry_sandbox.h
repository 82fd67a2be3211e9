// Test support: the driver's registry writes go to a private store, and tests read them back.
#pragma once

#include <cstdint>
#include <optional>

namespace driver_test {

// Points this process's registry at a fresh store in a temporary directory (removed at exit).
void UseTemporaryRegistry();
// Points this process's registry at a new, empty store in the same temporary directory.
void UseFreshRegistry();
// A REG_DWORD value under the driver key, or nothing when it is missing.
std::optional<std::uint32_t> ReadDriverValue(const char* name);

}  // namespace driver_test
