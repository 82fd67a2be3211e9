// Where the values of an open key live: this process's registry store, or a store another program
// keeps and serves (a driver host's, reached through its socket).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "registry/nt_status.h"
#include "registry/registry_value_types.h"

namespace camdev {

struct RegistryValue {
    ULONG type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// Keys are stored paths (see registry_path.h). Implementations are thread-safe.
class RegistryKeySource {
public:
    virtual ~RegistryKeySource() = default;
    // Creates the key and its missing ancestors; *created tells whether the key is new.
    virtual NTSTATUS CreateKey(std::string_view key, bool* created) = 0;
    // STATUS_SUCCESS when the key exists, else STATUS_OBJECT_NAME_NOT_FOUND (or a store error).
    virtual NTSTATUS KeyExists(std::string_view key) = 0;
    // One value; STATUS_OBJECT_NAME_NOT_FOUND when the key or the value is missing.
    virtual NTSTATUS ReadValue(std::string_view key, std::string_view name, RegistryValue* value) = 0;
    // Creates the key and its missing ancestors and stores the value.
    virtual NTSTATUS WriteValue(std::string_view key, std::string_view name, ULONG type, const void* data,
                                std::size_t length) = 0;
};

}  // namespace camdev
