// Speed of the registry calls the driver makes: one value written, a settings key queried.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "registry/process_registry.h"
#include "registry/rtl_registry.h"

namespace {

// Every benchmark writes to and queries this one absolute key.
constexpr const char* kKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\SW";
constexpr int kSettings = 29;  // the values saved at every stream close

// A fresh store in a private directory for one benchmark.
class BenchStore {
public:
    // mkdtemp fills in the XXXXXX in place, so `pattern` ends up holding the created directory,
    // and each benchmark gets an empty store of its own.
    BenchStore()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "camdev-regbench-XXXXXX").string();
        dir_ = mkdtemp(pattern.data()) ? pattern : std::string();
        camdev::SetRegistryStorePath(dir_ + "/registry.db");
    }
    ~BenchStore()
    {
        // The store path is reset before its directory is removed, and the error_code overload
        // keeps a failed removal from throwing in the destructor.
        camdev::SetRegistryStorePath({});
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::string dir_;
};

std::string SettingName(int i)
{
    return "Setting" + std::to_string(i);
}

void BM_WriteDword(benchmark::State& state)
{
    BenchStore store;
    std::uint32_t value = 0;
    for (auto _ : state) {
        // Incrementing the value means each iteration writes a different number.
        ++value;
        // A failing write ends the run with an error instead of timing failed calls.
        if (RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, "Brightness", REG_DWORD, &value, 4) != STATUS_SUCCESS) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_WriteDword);

void BM_QuerySettingsKey(benchmark::State& state)
{
    BenchStore store;
    std::vector<std::string> names;
    std::vector<std::uint32_t> values(kSettings);
    // The one extra entry stays value-initialised and ends the table.
    std::vector<RTL_QUERY_REGISTRY_TABLE> table(kSettings + 1);
    for (int i = 0; i < kSettings; ++i) {
        // The names are all collected before the table is built, because the table keeps their
        // c_str() pointers.
        names.push_back(SettingName(i));
        std::uint32_t v = static_cast<std::uint32_t>(i);
        RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, names[i].c_str(), REG_DWORD, &v, 4);
    }
    for (int i = 0; i < kSettings; ++i) {
        // DIRECT stores each value straight into values[i], and REQUIRED makes a missing value
        // fail the whole query.
        table[i] = {nullptr,
                    RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED,
                    names[i].c_str(),
                    &values[i],
                    REG_NONE,
                    nullptr,
                    0};
    }
    for (auto _ : state) {
        if (RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey, table.data()) != STATUS_SUCCESS) {
            state.SkipWithError("query failed");
            break;
        }
        // DoNotOptimize keeps the queried values in use, so the work is not optimised away.
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_QuerySettingsKey);

}  // namespace
