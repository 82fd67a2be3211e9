// Data modules, code-module string tables and module names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "user/modules.h"

namespace {

// Each test gets its own directory from mkdtemp, and TearDown removes it with everything Write put
// there, so files never carry over from one test to the next.
class DataModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "camdev-modules-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the string's own buffer, so afterwards pattern names the
        // directory that was created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Writes the bytes exactly as given, in binary, and returns the full path to pass to
    // LoadLibraryExA.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(DataModuleTest, LoadsStringsAndTruncatesToTheBuffer)
{
    const std::string path = Write("texts.dll", "ZVQM-STRINGS 1\n20003 Kein solches Bild\n");
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    char buffer[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    // An 8-byte buffer holds 7 characters and the terminator, so "Kein solches Bild" comes back as
    // "Kein so" and the count 7 excludes the terminator.
    EXPECT_EQ(LoadStringA(module, 20003, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "Kein so");
    // An id that is not in the file yields 0.
    EXPECT_EQ(LoadStringA(module, 20004, buffer, sizeof buffer), 0);
    char name[4096];
    ASSERT_GT(GetModuleFileNameA(module, name, sizeof name), 0u);
    // The module's file name is the path exactly as it was given when the module was loaded.
    EXPECT_EQ(std::string(name), path);
    EXPECT_NE(FreeLibrary(module), 0);
}

TEST_F(DataModuleTest, RefusesMissingAndInvalidFilesAndOtherFlags)
{
    // It starts like an executable but lacks the string-table header, so loading it fails.
    const std::string invalid = Write("bad.dll", "MZ\x90\x00 not a string table");
    const std::string valid = Write("good.dll", "ZVQM-STRINGS 1\n1 one\n");
    EXPECT_EQ(LoadLibraryExA((dir_ / "missing.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(LoadLibraryExA(invalid.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    // A valid file is refused unless it is loaded as a data file.
    EXPECT_EQ(LoadLibraryExA(valid.c_str(), nullptr, 0), nullptr);
    // A bare name with no directory is not found.
    EXPECT_EQ(LoadLibraryExA("no-such-resource-file.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
}

TEST(CodeModule, StringTableOfTheModuleHoldingAnAddress)
{
    // Static, so the table outlives its registration with the module.
    static const StringTable table{{42, "answer"}};
    HMODULE self = nullptr;
    // The marker's address lies inside the test program, which lets GetModuleHandleExA find the
    // module holding it.
    static int marker;
    ASSERT_NE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const char*>(&marker), &self),
              0);
    EXPECT_EQ(self, GetModuleHandleA(nullptr));  // the test program is the main module
    char buffer[16];
    // Before a table is registered the code module has no strings.
    EXPECT_EQ(LoadStringA(self, 42, buffer, sizeof buffer), 0);
    SetModuleStringTable(self, &table);
    EXPECT_EQ(LoadStringA(self, 42, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "answer");
    EXPECT_EQ(LoadStringA(nullptr, 42, buffer, sizeof buffer), 6);  // null: the main module
    // Registering null removes the table again.
    SetModuleStringTable(self, nullptr);
    EXPECT_EQ(LoadStringA(self, 42, buffer, sizeof buffer), 0);

    char path[4096];
    ASSERT_GT(GetModuleFileNameA(self, path, sizeof path), 0u);
    // equivalent compares the files themselves, not how the paths are spelled.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

}  // namespace
