// Choice of the process's store: explicit path, $CAMDEV_REGISTRY, the per-user default.
#include "registry/process_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "registry_test_support.h"

namespace camdev::test {
namespace {

// Restores the variables these tests change.
class ProcessRegistryTest : public ::testing::Test {
protected:
    // Records each variable's value, or nullopt when it is unset, so that TearDown can tell a
    // variable that was set to an empty string from one that was not set at all.
    void SetUp() override
    {
        for (const char* name : {"XDG_STATE_HOME", "HOME", kRegistryPathVariable}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override
    {
        // A variable that was unset at SetUp is unset again here rather than being set to an empty
        // string.
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
        // Clears any explicit path a test set, so later tests fall back to the variable or to the
        // default.
        SetRegistryStorePath({});
    }

    TempDirectory dir_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ProcessRegistryTest, DefaultPathFollowsTheStateDirectoryRules)
{
    // With HOME=/home/someone, an absolute XDG_STATE_HOME gives
    // /var/state/someone/camdriver/registry.db. A relative XDG_STATE_HOME, or none at all, falls
    // back to $HOME/.local/state.
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_STATE_HOME", "/var/state/someone", 1);
    EXPECT_EQ(DefaultRegistryStorePath(), "/var/state/someone/camdriver/registry.db");
    setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
    EXPECT_EQ(DefaultRegistryStorePath(), "/home/someone/.local/state/camdriver/registry.db");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(DefaultRegistryStorePath(), "/home/someone/.local/state/camdriver/registry.db");
}

TEST_F(ProcessRegistryTest, ExplicitPathBeatsTheVariableWhichBeatsTheDefault)
{
    const std::string fromVariable = (dir_.path() / "variable.db").string();
    const std::string explicitPath = (dir_.path() / "explicit.db").string();
    // Points the default into the temporary directory, so the final write lands there and not in
    // the real account.
    setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
    setenv(kRegistryPathVariable, fromVariable.c_str(), 1);

    SetRegistryStorePath(explicitPath);
    EXPECT_EQ(ProcessRegistryStore()->path(), explicitPath);
    // Clearing only the explicit path leaves the variable in force.
    SetRegistryStorePath({});
    EXPECT_EQ(ProcessRegistryStore()->path(), fromVariable);
    unsetenv(kRegistryPathVariable);
    // Called again so the store is chosen anew now that the variable is gone.
    SetRegistryStorePath({});
    EXPECT_EQ(ProcessRegistryStore()->path(), (dir_.path() / "camdriver" / "registry.db").string());

    // The default's directory is created, so the first write succeeds on a fresh account.
    ASSERT_EQ(WriteDword(kTestKey, "USB_ConnectOk", 0), STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "camdriver" / "registry.db"));
}

}  // namespace
}  // namespace camdev::test
