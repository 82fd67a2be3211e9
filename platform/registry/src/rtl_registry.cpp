// Kernel-side registry calls over the process's registry store.
#include "registry/rtl_registry.h"

#include <cstring>
#include <string>
#include <vector>

#include "registry/process_registry.h"
#include "registry/registry_path.h"

namespace {

// An entry ends the table only when both QueryRoutine and Name are null; an entry with a routine
// but no name is not a terminator, so IsWellFormed then refuses it.
bool IsTerminator(const RTL_QUERY_REGISTRY_TABLE& entry)
{
    return entry.QueryRoutine == nullptr && entry.Name == nullptr;
}

// Only direct queries are served: no callback routine, a name, a destination, the DIRECT flag set
// and no flag besides DIRECT and REQUIRED. A default is either absent (REG_NONE) or a DWORD with
// data of exactly kRegDwordSize bytes, so DIRECT|REQUIRED with REG_NONE passes while any REG_SZ
// default fails.
bool IsWellFormed(const RTL_QUERY_REGISTRY_TABLE& entry)
{
    constexpr ULONG kServedFlags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    if (entry.QueryRoutine || entry.Name == nullptr || entry.EntryContext == nullptr) return false;
    if ((entry.Flags & RTL_QUERY_REGISTRY_DIRECT) == 0 || (entry.Flags & ~kServedFlags) != 0) return false;
    if (entry.DefaultType == REG_NONE) return true;
    return entry.DefaultType == REG_DWORD && entry.DefaultData && entry.DefaultLength == kRegDwordSize;
}

// Only RTL_REGISTRY_ABSOLUTE is served; the conversion's status is returned unchanged.
NTSTATUS ResolveAbsolute(ULONG relativeTo, const char* path, std::string* stored)
{
    if (relativeTo != RTL_REGISTRY_ABSOLUTE || path == nullptr) return STATUS_INVALID_PARAMETER;
    return camdev::StoredPathFromAbsolute(path, stored);
}

}  // namespace

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, const char* Path, const char* ValueName, ULONG ValueType,
                               const void* ValueData, ULONG ValueLength)
{
    const RTL_WRITE_REGISTRY_TABLE table[] = {{ValueName, ValueType, ValueData, ValueLength}, {}};
    // A null name would make the first entry look like the terminator, so the table would end at
    // once and no value would be written.
    if (ValueName == nullptr) return STATUS_INVALID_PARAMETER;
    return RtlWriteRegistryValues(RelativeTo, Path, table);
}

NTSTATUS RtlWriteRegistryValues(ULONG RelativeTo, const char* Path, const RTL_WRITE_REGISTRY_TABLE* Table)
{
    std::string key;
    NTSTATUS status = ResolveAbsolute(RelativeTo, Path, &key);
    if (!NT_SUCCESS(status)) return status;
    if (Table == nullptr) return STATUS_INVALID_PARAMETER;
    std::vector<camdev::RegistryWrite> values;
    // Every entry is checked and collected before anything is written, so one bad entry leaves the
    // store untouched; the list then goes to the store in a single WriteValues call.
    for (const RTL_WRITE_REGISTRY_TABLE* entry = Table; entry->Name != nullptr; ++entry) {
        if (!camdev::IsValidValueName(entry->Name)) return STATUS_INVALID_PARAMETER;
        // A DWORD must be exactly kRegDwordSize bytes; other types pass with any length.
        if (entry->ValueType == REG_DWORD && entry->ValueLength != kRegDwordSize) return STATUS_INVALID_PARAMETER;
        values.push_back({entry->Name, entry->ValueType, entry->ValueData, entry->ValueLength});
    }
    // Values belong in keys below the root, as in the real registry.
    if (key == camdev::kMachineRoot) return STATUS_ACCESS_DENIED;
    return camdev::ProcessRegistryStore()->WriteValues(key, values);
}

// The last two parameters are unnamed and ignored.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, const char* Path, RTL_QUERY_REGISTRY_TABLE* QueryTable, void*, void*)
{
    std::string key;
    NTSTATUS status = ResolveAbsolute(RelativeTo, Path, &key);
    if (!NT_SUCCESS(status)) return status;
    if (QueryTable == nullptr) return STATUS_INVALID_PARAMETER;
    // This first pass rejects a malformed entry before the store is read or any destination is
    // touched.
    for (const RTL_QUERY_REGISTRY_TABLE* entry = QueryTable; !IsTerminator(*entry); ++entry) {
        if (!IsWellFormed(*entry)) return STATUS_INVALID_PARAMETER;
    }
    camdev::RegistryKeyValues values;
    // A failed read is returned as is, so defaults only fill values missing from a key that could
    // be read.
    status = camdev::ProcessRegistryStore()->ReadKey(key, &values);
    if (!NT_SUCCESS(status)) return status;
    // Destinations are filled in table order; a failure partway leaves the earlier destinations
    // already written.
    for (const RTL_QUERY_REGISTRY_TABLE* entry = QueryTable; !IsTerminator(*entry); ++entry) {
        const auto found = values.find(std::string_view(entry->Name));
        if (found == values.end()) {
            // A DWORD default wins over REQUIRED: an entry with both flags and a default never
            // reports not found. With no default and no REQUIRED flag the destination is left as
            // it was.
            if (entry->DefaultType == REG_DWORD) {
                std::memcpy(entry->EntryContext, entry->DefaultData, kRegDwordSize);
            } else if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
                return STATUS_OBJECT_NAME_NOT_FOUND;
            }
            continue;
        }
        const camdev::RegistryValue& value = found->second;
        // Only a 4-byte value fits a DIRECT destination; anything else is refused, never copied.
        if (value.type != REG_DWORD || value.data.size() != kRegDwordSize) {
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        std::memcpy(entry->EntryContext, value.data.data(), kRegDwordSize);
    }
    return STATUS_SUCCESS;
}
