// DWORD write and query helpers, and the names and values the sharing tests and their helper
// process agree on.
#pragma once

#include <cstdint>
#include <string>

#include "registry/rtl_registry.h"

namespace camdev::test {

inline constexpr const char* kSharedKey = "\\Registry\\MACHINE\\SOFTWARE\\CAMDEV\\SHARING";

// Values per transaction in the batch tests: as many as the driver's settings.
inline constexpr std::uint32_t kBatchSize = 29;

inline std::string ValueName(std::uint32_t tag, std::uint32_t index)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "W" + std::string at -O3.
    std::string name = "W";
    name += std::to_string(tag);
    name += '_';
    name += std::to_string(index);
    return name;
}
inline std::string CounterName(std::uint32_t tag)
{
    return "Counter" + std::to_string(tag);
}
// Distinct per writer and index, so that a value landing under the wrong name shows.
inline std::uint32_t ValueFor(std::uint32_t tag, std::uint32_t index)
{
    return tag * 0x01000193u + index * 2654435761u;
}

inline NTSTATUS WriteDword(const char* key, const char* name, std::uint32_t value)
{
    return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key, name, REG_DWORD, &value, sizeof value);
}

// Reads one required value through a one-entry query table.
inline NTSTATUS QueryDword(const char* key, const char* name, std::uint32_t* value)
{
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = name;
    table[0].EntryContext = value;
    return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key, table);
}

}  // namespace camdev::test
