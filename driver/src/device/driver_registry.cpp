// The driver's registry writes, kept apart because the registry's status header and the kernel's overlap.
#include "driver/driver_registry.h"

#include "registry/rtl_registry.h"

bool WriteDriverDword(const char* valueName, std::uint32_t value)
{
    constexpr const char* kKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";
    return NT_SUCCESS(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, valueName, REG_DWORD, &value, sizeof(value)));
}
