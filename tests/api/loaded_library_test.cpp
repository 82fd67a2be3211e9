// The shared library as an application loads it: from a folder of its own, with or without a
// message-text file beside it, and unloaded again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/still_device_contract.h"
#include "loaded_library.h"
#include "registry/win_registry.h"
#include "registry_test_support.h"
#include "zvqm5053.h"

namespace {

namespace fs = std::filesystem;

// One message as it reached the sink: its caption and its text.
struct Shown {
    std::string caption;
    std::string text;
};

// Message sink: context must be a std::vector<Shown>, and each message is appended to it. The last
// argument is ignored.
void Record(void* context, const char* caption, const char* text, uint32_t)
{
    static_cast<std::vector<Shown>*>(context)->push_back({caption, text});
}

class LoadedLibraryTest : public ::testing::Test {
protected:
    // The library is copied but not loaded, so a test can write a text file beside it before Load.
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        library_ = std::make_unique<apitest::LoadedLibrary>(dir_.path(), false);
        fs::create_directories(dir_.path() / "run");
        // No driver host: nothing is published in this runtime folder.
        setenv("CAMDRIVER_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
        // The registry store lives in the private folder, so the open request that Init writes
        // stays inside this test.
        setenv("CAMDEV_REGISTRY", (dir_.path() / "registry.db").c_str(), 1);
    }
    void TearDown() override
    {
        // The library is unloaded (dlclose in the destructor) before the environment variables are
        // removed.
        library_.reset();
        unsetenv("CAMDRIVER_RUNTIME_DIR");
        unsetenv("CAMDEV_REGISTRY");
    }
    void Load()
    {
        library_->Load();
        // If loading fails, dlerror supplies the reason.
        ASSERT_TRUE(library_->loaded()) << dlerror();
    }
    template <class F>
    F* Function(const char* name)
    {
        return library_->call<F>(name);
    }
    // ToyCam_Init without a camera: three attempts, then the open-failed message.
    std::vector<Shown> InitWithoutCamera()
    {
        std::vector<Shown> shown;
        // The sink is installed just before Init and removed right after. This way, shown holds
        // only Init's messages and the library keeps no pointer to the local vector.
        Function<void(zvqm_message_sink, void*)>("zvqm_set_message_sink")(Record, &shown);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Function<int32_t()>("ToyCam_Init")(), 0);
        // Three failed attempts take at least 4000 ms together.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
        Function<void(zvqm_message_sink, void*)>("zvqm_set_message_sink")(nullptr, nullptr);
        return shown;
    }
    void WriteTexts(const std::string& name, const std::string& text)
    {
        // Writes a one-entry text file for id 20002 beside the library copy.
        std::ofstream(library_->folder() / name) << "ZVQM-STRINGS 1\n20002 " << text << "\n";
    }

    camdev::test::TempDirectory dir_;
    std::unique_ptr<apitest::LoadedLibrary> library_;
};

TEST_F(LoadedLibraryTest, OwnTextsWhenNoResourceFileLiesBesideIt)
{
    Load();
    const std::vector<Shown> shown = InitWithoutCamera();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Failed to open camera !");
    // The caption is the running program's short name.
    EXPECT_EQ(shown[0].caption, program_invocation_short_name);
    // The request to the driver was written all the same.
    camdev::SetRegistryStorePath((dir_.path() / "registry.db").string());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, still_device::kClientKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueEx(key, still_device::kOpenRequestValueName, nullptr, nullptr,
                              reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    // The request value is 58 even though the open failed.
    EXPECT_EQ(value, 58u);
    RegCloseKey(key);
    camdev::SetRegistryStorePath({});
}

TEST_F(LoadedLibraryTest, TextsFromTheResourceFileBesideTheLibrary)
{
    // A resource file named rzvqm505.dll beside the library supplies the message text.
    WriteTexts("rzvqm505.dll", "Kamera kann nicht geöffnet werden!");
    Load();
    const std::vector<Shown> shown = InitWithoutCamera();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Kamera kann nicht geöffnet werden!");
}

TEST_F(LoadedLibraryTest, TextsFromAFileNamedAfterTheLibraryWhenTheResourceFileIsMissing)
{
    // The fallback file name is the library name libzvqm5053.so.1 with its last extension ".1"
    // replaced by ".dll".
    WriteTexts("libzvqm5053.so.dll", "Impossible d'ouvrir la caméra !");
    Load();
    const std::vector<Shown> shown = InitWithoutCamera();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Impossible d'ouvrir la caméra !");
}

}  // namespace
