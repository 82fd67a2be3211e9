// Test support: a private registry store in a fresh directory for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "registry/process_registry.h"
#include "registry/rtl_registry.h"
#include "registry_test_values.h"

namespace camdev::test {

inline constexpr const char* kTestKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";

// A directory that is removed with everything in it at the end of the test.
class TempDirectory {
public:
    TempDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "camdev-registry-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDirectory()
    {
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
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        SetRegistryStorePath(storePath());
    }
    void TearDown() override { SetRegistryStorePath({}); }
    std::string storePath() const { return (dir_.path() / "registry.db").string(); }

    TempDirectory dir_;
};

}  // namespace camdev::test
