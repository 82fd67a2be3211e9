// The driver's registry writes, kept apart because the registry's status header and the kernel's overlap.
#include "driver/driver_registry.h"

#include "driver/still_device_contract.h"
#include "registry/rtl_registry.h"

bool WriteDriverDword(const char* valueName, std::uint32_t value)
{
    return NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, still_device::kDriverKey, valueName, REG_DWORD,
                                            &value, sizeof(value)));
}

bool ReadDriverDword(const char* valueName, std::uint32_t* value)
{
    // One required entry without default, then the terminator.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = valueName;
    table[0].EntryContext = value;
    table[0].DefaultType = REG_NONE;
    return NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, still_device::kDriverKey, table));
}
