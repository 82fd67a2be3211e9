// Feeds arbitrary bytes as the store file to both sides' registry calls: they must fail
// cleanly (or succeed), never crash or touch memory they do not own.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "registry/process_registry.h"
#include "registry/rtl_registry.h"
#include "registry/win_registry.h"

namespace {

constexpr const char* kKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";

const std::string& StorePath()
{
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "camdev-regfuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern + "/registry.db";
    }();
    return path;
}

// Stops the run at a status that is not one of the clear answers a damaged store may give.
void Check(NTSTATUS status, const char* call)
{
    if (NT_SUCCESS(status) || status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_TYPE_MISMATCH ||
        status == STATUS_REGISTRY_CORRUPT || status == STATUS_REGISTRY_IO_FAILED || status == STATUS_DISK_FULL) {
        return;
    }
    std::fprintf(stderr, "%s: unexpected status 0x%08X (%s)\n", call, static_cast<unsigned>(status),
                 camdev::ProcessRegistryStore()->LastError().c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = StorePath();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    camdev::SetRegistryStorePath(path);  // a new store object: opened and checked afresh

    std::uint32_t values[3] = {};
    RTL_QUERY_REGISTRY_TABLE table[4] = {};
    const char* names[3] = {"TWAIN_Open_Status", "USB_ConnectOk", "SnapShotStatus"};
    for (int i = 0; i < 3; ++i) {
        table[i] = {nullptr,  RTL_QUERY_REGISTRY_DIRECT | (i == 1 ? RTL_QUERY_REGISTRY_REQUIRED : 0u),
                    names[i], &values[i],
                    REG_NONE, nullptr,
                    0};
    }
    Check(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey, table), "query");
    const std::uint32_t one = 1;
    Check(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, "VideoIsRunning", REG_DWORD, &one, 4), "write");
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        BYTE buffer[4];
        DWORD bufferSize = sizeof buffer;
        RegQueryValueEx(key, "USB_ConnectOk", nullptr, nullptr, buffer, &bufferSize);
        RegCloseKey(key);
    }
    return 0;
}
