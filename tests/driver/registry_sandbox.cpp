// Test support: a private registry store for the driver tests.
#include "driver/still_device_contract.h"
#include "registry_sandbox.h"

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "registry/process_registry.h"
#include "registry/rtl_registry.h"

namespace driver_test {
namespace {

// Owns a directory made under the system temp path for the whole test process; the destructor
// deletes it and everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "camdev-driver-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place and creates the directory; when it fails, path_
        // stays empty and the destructor skips removal.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryDirectory()
    {
        // The error_code overload of remove_all reports failures here instead of throwing from a
        // destructor, and the result is deliberately not checked.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TemporaryDirectory& Directory()
{
    // A function-local static is built on first use and destroyed at exit, so every store of both
    // functions below shares one directory.
    static TemporaryDirectory directory;
    return directory;
}

}  // namespace

void UseTemporaryRegistry()
{
    camdev::SetRegistryStorePath(Directory().path() + "/registry.db");
}

void UseFreshRegistry()
{
    // The counter gives each call its own file name, registry-1.db then registry-2.db, so no
    // values carry over from the previous store.
    static int stores = 0;
    camdev::SetRegistryStorePath(Directory().path() + "/registry-" + std::to_string(++stores) + ".db");
}

std::optional<std::uint32_t> ReadDriverValue(const char* name)
{
    std::uint32_t value = 0;
    // The zeroed second entry ends the query table.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // DIRECT copies the data straight into value; REQUIRED turns a missing value into a failed
    // query, which becomes nullopt.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = name;
    table[0].EntryContext = &value;
    if (!NT_SUCCESS(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, still_device::kDriverKey, table))) {
        return std::nullopt;
    }
    return value;
}

}  // namespace driver_test
