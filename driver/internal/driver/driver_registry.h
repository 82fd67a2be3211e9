// The driver's registry writes of 32-bit status values under its own key.
#pragma once

#include <cstdint>

// Writes the REG_DWORD value under the driver key; false when the store refused it.
bool WriteDriverDword(const char* valueName, std::uint32_t value);
// Reads the REG_DWORD value under the driver key into *value; false (value untouched) when it
// is missing, of another type, or the store cannot be read.
bool ReadDriverDword(const char* valueName, std::uint32_t* value);
