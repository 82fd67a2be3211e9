// User-mode registry calls: a table of open key handles over the process's registry store.
#include "registry/win_registry.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "registry/process_registry.h"
#include "registry/registry_path.h"

namespace {

// What a handle resolves to; the shared store pointer keeps the store alive for as long as any
// copy of the key exists.
struct OpenKey {
    std::string path;  // stored form, "MACHINE\..."
    // Recorded as the caller asked, unchecked here; RegQueryValueEx and RegSetValueEx test
    // KEY_QUERY_VALUE and KEY_SET_VALUE against it.
    REGSAM access = 0;
    std::shared_ptr<camdev::RegistryKeySource> store;
};

// Handles are numbers, never pointers, so a stale or foreign handle is refused rather than
// followed. They are multiples of 4 below the predefined root keys and never reused.
class KeyHandleTable {
public:
    // The counter grows under the mutex before use, so the first handle is 0x104, the next 0x108.
    HKEY Add(OpenKey key)
    {
        std::lock_guard lock(mutex_);
        nextHandle_ += 4;
        keys_.emplace(nextHandle_, std::move(key));
        return reinterpret_cast<HKEY>(nextHandle_);
    }
    // HKEY_LOCAL_MACHINE is not in the table: it always yields the process store's machine root
    // with full access. Entries are copied out, so a caller keeps a usable key after the lock is
    // released, even if the handle is removed meanwhile.
    bool Find(HKEY handle, OpenKey* key)
    {
        if (handle == HKEY_LOCAL_MACHINE) {
            *key = {std::string(camdev::kMachineRoot), KEY_ALL_ACCESS, camdev::ProcessRegistryStore()};
            return true;
        }
        std::lock_guard lock(mutex_);
        const auto found = keys_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == keys_.end()) return false;
        *key = found->second;
        return true;
    }
    bool Remove(HKEY handle)
    {
        std::lock_guard lock(mutex_);
        // True only when the handle was present, so a second close of one handle gives false.
        return keys_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1;
    }

private:
    std::mutex mutex_;
    std::uintptr_t nextHandle_ = 0x100;
    std::map<std::uintptr_t, OpenKey> keys_;
};

KeyHandleTable& Handles()
{
    // Constructed on first use; initialisation of a local static is thread-safe.
    static KeyHandleTable table;
    return table;
}

LONG ErrorOf(NTSTATUS status)
{
    // Statuses not listed become ERROR_GEN_FAILURE.
    switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID:
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_REGISTRY_CORRUPT: return ERROR_REGISTRY_CORRUPT;
    case STATUS_REGISTRY_IO_FAILED: return ERROR_REGISTRY_IO_FAILED;
    case STATUS_IO_TIMEOUT: return ERROR_TIMEOUT;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_DISK_FULL: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
    }
}

// Resolves parent + subKey into a new OpenKey with the requested access.
LONG ResolveBelow(OpenKey parent, const char* subKey, REGSAM desired, HKEY* result, OpenKey* resolved)
{
    // Checked here though only written later, so a null result fails before the store is touched.
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    // A null subKey is passed as an empty string.
    const NTSTATUS status = camdev::StoredPathAppend(parent.path, subKey ? subKey : "", &resolved->path);
    if (!NT_SUCCESS(status)) return ErrorOf(status);
    resolved->access = desired;
    // The parent is taken by value so its store pointer can be moved into the new key.
    resolved->store = std::move(parent.store);
    return ERROR_SUCCESS;
}

LONG Resolve(HKEY key, const char* subKey, REGSAM desired, HKEY* result, OpenKey* resolved)
{
    OpenKey parent;
    // An unknown handle fails before any path work.
    if (!Handles().Find(key, &parent)) return ERROR_INVALID_HANDLE;
    return ResolveBelow(std::move(parent), subKey, desired, result, resolved);
}

// A caller-given store is treated like HKEY_LOCAL_MACHINE on that store.
OpenKey MachineRootOf(std::shared_ptr<camdev::RegistryKeySource> root)
{
    return {std::string(camdev::kMachineRoot), KEY_ALL_ACCESS, std::move(root)};
}

LONG OpenResolved(LONG error, OpenKey opened, HKEY* result)
{
    // A resolve error passes straight through, so callers chain resolving and opening in one
    // return.
    if (error != ERROR_SUCCESS) return error;
    // A handle is added only for an existing key; on failure nothing enters the table.
    error = ErrorOf(opened.store->KeyExists(opened.path));
    if (error != ERROR_SUCCESS) return error;
    *result = Handles().Add(std::move(opened));
    return ERROR_SUCCESS;
}

LONG CreateResolved(LONG error, OpenKey opened, HKEY* result, DWORD* disposition)
{
    if (error != ERROR_SUCCESS) return error;
    bool created = false;
    error = ErrorOf(opened.store->CreateKey(opened.path, &created));
    if (error != ERROR_SUCCESS) return error;
    // The disposition is optional; `created` from the store picks between new and existing.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = Handles().Add(std::move(opened));
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result)
{
    // Only 0 is accepted for options.
    if (options != 0) return ERROR_INVALID_PARAMETER;
    OpenKey opened;
    const LONG error = Resolve(key, subKey, desired, result, &opened);
    return OpenResolved(error, std::move(opened), result);
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD options, REGSAM desired, const void*,
                    HKEY* result, DWORD* disposition)
{
    // Only non-volatile keys are served; the class and security arguments are ignored.
    if (options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    OpenKey opened;
    const LONG error = Resolve(key, subKey, desired, result, &opened);
    return CreateResolved(error, std::move(opened), result, disposition);
}

LONG RegOpenKeyExOn(std::shared_ptr<camdev::RegistryKeySource> root, const char* subKey, DWORD options, REGSAM desired,
                    HKEY* result)
{
    // A null root is refused; the handle returned keeps that store for later calls.
    if (options != 0 || !root) return ERROR_INVALID_PARAMETER;
    OpenKey opened;
    const LONG error = ResolveBelow(MachineRootOf(std::move(root)), subKey, desired, result, &opened);
    return OpenResolved(error, std::move(opened), result);
}

LONG RegCreateKeyExOn(std::shared_ptr<camdev::RegistryKeySource> root, const char* subKey, DWORD options,
                      REGSAM desired, HKEY* result, DWORD* disposition)
{
    if (options != REG_OPTION_NON_VOLATILE || !root) return ERROR_INVALID_PARAMETER;
    OpenKey opened;
    const LONG error = ResolveBelow(MachineRootOf(std::move(root)), subKey, desired, result, &opened);
    return CreateResolved(error, std::move(opened), result, disposition);
}

LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize)
{
    // Data without a size is refused, since the capacity is unknown; a size without data is a size
    // query.
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
    OpenKey opened;
    if (!Handles().Find(key, &opened)) return ERROR_INVALID_HANDLE;
    if ((opened.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const char* name = valueName ? valueName : "";
    if (!camdev::IsValidValueName(name)) return ERROR_INVALID_PARAMETER;
    camdev::RegistryValue value;
    const LONG error = ErrorOf(opened.store->ReadValue(opened.path, name, &value));
    if (error != ERROR_SUCCESS) return error;
    if (type) *type = value.type;
    const auto size = static_cast<DWORD>(value.data.size());
    // With no buffer only the size is reported. With one, dataSize carries the capacity in and the
    // value's size out: a 6-byte value with capacity 4 sets dataSize to 6, returns ERROR_MORE_DATA
    // and copies nothing.
    if (data == nullptr) {
        if (dataSize) *dataSize = size;
        return ERROR_SUCCESS;
    }
    const DWORD capacity = *dataSize;
    *dataSize = size;
    if (capacity < size) return ERROR_MORE_DATA;
    // Guarded because an empty value's buffer pointer may be null, and memcpy needs a valid
    // pointer even for zero bytes.
    if (size > 0) std::memcpy(data, value.data.data(), size);
    return ERROR_SUCCESS;
}

// Checks run in order: handle, access, name, DWORD length, root; the reserved argument is ignored.
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    OpenKey opened;
    if (!Handles().Find(key, &opened)) return ERROR_INVALID_HANDLE;
    if ((opened.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const char* name = valueName ? valueName : "";
    if (!camdev::IsValidValueName(name)) return ERROR_INVALID_PARAMETER;
    // A DWORD must be exactly kRegDwordSize bytes; other types may have any length.
    if (type == REG_DWORD && dataSize != kRegDwordSize) return ERROR_INVALID_PARAMETER;
    // Values belong in keys below the root, as in the real registry.
    if (opened.path == camdev::kMachineRoot) return ERROR_ACCESS_DENIED;
    return ErrorOf(opened.store->WriteValue(opened.path, name, type, data, dataSize));
}

LONG RegCloseKey(HKEY key)
{
    // HKEY_LOCAL_MACHINE is not in the table, so closing it always succeeds and changes nothing.
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
