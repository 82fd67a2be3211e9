// Reading the still-picture colour values.
#include "colour_registry.h"

#include <cstdio>

#include "user/registry_calls.h"

namespace zvqm {
namespace {

// A value's first three bytes as an unsigned 24-bit little-endian number (values are kept
// below 2^24, so a 32-bit value reads as itself). False when the value is missing or longer.
bool ReadValue(HKEY key, const char* name, LONG& field)
{
    BYTE data[4] = {};
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS) return false;
    field = static_cast<LONG>(data[0] | (data[1] << 8) | (data[2] << 16));
    return true;
}

}  // namespace

std::uint32_t ReadStillColourRegistry(LONG (&record)[kColourRecordFields], LONG (&stillColour)[6])
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, still_device::kClientColourKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    std::uint32_t fieldsRead = 0;
    const auto readField = [&](const char* name, int field) {
        if (ReadValue(key, name, record[field])) fieldsRead |= 1u << field;
    };
    char name[16];  // room for any int, though the numbers stay below 100
    readField("V001", 0);
    // E001-E003 fill fields 4-6, E004-E006 fields 1-3.
    for (int i = 1; i <= 6; ++i) {
        std::snprintf(name, sizeof name, "E%03d", i);
        readField(name, i <= 3 ? i + 3 : i - 3);
    }
    for (int i = 1; i <= 23; ++i) {
        std::snprintf(name, sizeof name, "C%03d", i);
        readField(name, 6 + i);
    }
    for (int i = 1; i <= 6; ++i) {
        std::snprintf(name, sizeof name, "D%03d", i);
        ReadValue(key, name, stillColour[i - 1]);
    }
    RegCloseKey(key);
    return fieldsRead;
}

}  // namespace zvqm
