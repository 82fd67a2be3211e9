// The registry store: keys and typed values in one SQLite database that several processes share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry/nt_status.h"
#include "registry/registry_key_source.h"
#include "registry/registry_path.h"
#include "registry/registry_value_types.h"

struct sqlite3;

namespace camdev {

// One value to store: name, type and the bytes at data.
struct RegistryWrite {
    std::string_view name;
    ULONG type = REG_NONE;
    const void* data = nullptr;
    std::size_t length = 0;
};

// The values of one key, names compared without regard to case.
using RegistryKeyValues = std::map<std::string, RegistryValue, NameLess>;

// Keys are stored paths (see registry_path.h). Every write is one transaction, handed to the
// write-ahead log file when it returns: a killed writer loses nothing it reported written
// (a power cut may lose the last moments, as the real registry's lazy flush does). A store that cannot be opened, or is not a registry store, or is damaged, makes
// every call fail with STATUS_REGISTRY_IO_FAILED or STATUS_REGISTRY_CORRUPT and LastError()
// says why; the file is retried on the next call, so repairing it needs no restart.
// A store this process may not write (the file or its folder is read-only) is opened for
// reading: reads work, and every write fails with STATUS_ACCESS_DENIED.
// All methods may be called from any thread.
class RegistryStore final : public RegistryKeySource {
public:
    static constexpr int kDefaultBusyTimeoutMs = 2000;

    // Opens nothing yet; the file is opened (and created when missing) on first use.
    explicit RegistryStore(std::string path, int busyTimeoutMs = kDefaultBusyTimeoutMs);
    ~RegistryStore() override;
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // Creates the key and its missing ancestors and stores the value, in one transaction.
    NTSTATUS WriteValue(std::string_view key, std::string_view name, ULONG type, const void* data,
                        std::size_t length) override;
    // Stores every value under the key in one transaction: afterwards the store holds all of
    // them or, after a failure or a crash, none.
    NTSTATUS WriteValues(std::string_view key, std::span<const RegistryWrite> values);
    // Creates the key and its missing ancestors; *created tells whether the key is new.
    NTSTATUS CreateKey(std::string_view key, bool* created) override;
    // STATUS_SUCCESS when the key exists, else STATUS_OBJECT_NAME_NOT_FOUND (or a store error).
    NTSTATUS KeyExists(std::string_view key) override;
    // Every value of an existing key, from one consistent snapshot.
    NTSTATUS ReadKey(std::string_view key, RegistryKeyValues* values);
    // One value; STATUS_OBJECT_NAME_NOT_FOUND when the key or the value is missing.
    NTSTATUS ReadValue(std::string_view key, std::string_view name, RegistryValue* value) override;

    const std::string& path() const { return path_; }
    // Why the last failing call failed, naming the file; empty after success.
    std::string LastError() const;

private:
    NTSTATUS OpenLocked();
    NTSTATUS OpenReadOnlyLocked();
    NTSTATUS PrepareSchemaLocked();
    NTSTATUS QuickCheckLocked();
    NTSTATUS CheckSchemaLocked();
    NTSTATUS FailLocked(int sqliteResult, std::string_view what);
    NTSTATUS WriteLocked(std::string_view key, std::span<const RegistryWrite> values, bool* created);

    const std::string path_;
    const int busyTimeoutMs_;
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    bool readOnly_ = false;  // db_ was opened for reading only
    std::string lastError_;
};

}  // namespace camdev
