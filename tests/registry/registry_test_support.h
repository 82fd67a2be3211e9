// Test support: a private registry store in a fresh directory for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "registry/process_registry.h"
#include "registry/rtl_registry.h"

namespace camdev::test {

inline constexpr const char* kTestKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";

// A directory that is removed with everything in it at the end of the test.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "camdev-registry-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points this process's registry calls at a new, empty store.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    SetRegistryStorePath(storePath());
  }
  void TearDown() override { SetRegistryStorePath({}); }
  std::string storePath() const { return (dir_.path() / "registry.db").string(); }

  TempDirectory dir_;
};

inline NTSTATUS WriteDword(const char* key, const char* name, std::uint32_t value) {
  return RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key, name, REG_DWORD, &value, sizeof value);
}

// Reads one required value through a one-entry query table.
inline NTSTATUS QueryDword(const char* key, const char* name, std::uint32_t* value) {
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = name;
  table[0].EntryContext = value;
  return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key, table);
}

}  // namespace camdev::test
