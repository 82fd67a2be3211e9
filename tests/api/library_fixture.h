// Test fixture of the library over the fake still-image device: a private registry store, a
// message sink that records what the library shows, and the library closed again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fake_still_device.h"
#include "library_state.h"
#include "registry/win_registry.h"
#include "registry_test_support.h"
#include "user/message_box.h"
#include "zvqm5053.h"

namespace apitest {

inline constexpr const char* kIoErrorText = "I/O error! Device may be disconnected, please close AP !";
inline constexpr const char* kOpenFailedText = "Failed to open camera !";
inline constexpr const char* kNoSuchPictureText = "DSC has no such picture";
inline constexpr const char* kClipTooLargeText = "AVI size too large";

class LibraryTest : public camdev::test::RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        FakeStillDevice::Instance().Reset();
        SetMessageSink(&LibraryTest::Record, this);
    }
    void TearDown() override
    {
        ToyCam_Close();
        zvqm::g_lib.connected = 1;  // a lost camera is sticky for the process; the next test starts afresh
        SetMessageSink(nullptr, nullptr);
        RegistryTest::TearDown();
    }

    FakeStillDevice& device() { return FakeStillDevice::Instance(); }
    std::vector<std::string> messages()
    {
        std::lock_guard lock(messagesMutex_);
        return messages_;
    }
    // Init, Open(0) and still-camera mode; the waits of Init make this take about 2 s.
    void OpenStillCamera()
    {
        ASSERT_EQ(ToyCam_Init(), 1);
        ASSERT_EQ(ToyCam_Open(0), 1);
        int32_t first = 0, second = 0;
        ASSERT_EQ(ToyCam_DualMode(1, &first, &second), 1);
    }
    void SetDword(const char* key, const char* name, DWORD value)
    {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
    }
    bool GetDword(const char* key, const char* name, DWORD& value)
    {
        HKEY handle = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
        DWORD size = sizeof value;
        const bool read =
            RegQueryValueEx(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
        RegCloseKey(handle);
        return read;
    }
    std::size_t ControlsSent()
    {
        std::lock_guard lock(device().mutex);
        return device().controls.size();
    }

private:
    static void Record(void* context, const char*, const char* text, UINT)
    {
        auto* self = static_cast<LibraryTest*>(context);
        std::lock_guard lock(self->messagesMutex_);
        self->messages_.push_back(text);
    }

    std::mutex messagesMutex_;
    std::vector<std::string> messages_;
};

}  // namespace apitest
