// User-mode registry calls: same keys as the kernel paths, sizes, access rights, handles.
#include "registry/win_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "registry_test_support.h"

namespace camdev::test {
namespace {

// Relative to HKEY_LOCAL_MACHINE, this names the same key as kTestKey.
constexpr const char* kUserKey = "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";

using WinRegistryTest = RegistryTest;

// A value written through the kernel path is read through a user path in other case. A value set
// through the handle is then read back through the kernel path.
TEST_F(WinRegistryTest, KernelAndUserPathsNameTheSameKey)
{
    ASSERT_EQ(WriteDword(kTestKey, "USB_ConnectOk", 100), STATUS_SUCCESS);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\Zorva\\TANDEMO\\zvqm505", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD value = 0;
    // In and out: the buffer's size goes in and the stored length comes back.
    DWORD size = sizeof value;
    ASSERT_EQ(RegQueryValueEx(key, "USB_ConnectOk", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, 100u);

    const DWORD twain = 58;
    ASSERT_EQ(RegSetValueEx(key, "TWAIN_Open_Status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&twain), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    std::uint32_t seen = 0;
    ASSERT_EQ(QueryDword(kTestKey, "twain_open_status", &seen), STATUS_SUCCESS);
    EXPECT_EQ(seen, 58u);
}

// The first create reports a new key. The second, spelled in different case, reports the existing
// one, so case does not make a second key.
TEST_F(WinRegistryTest, CreateKeyMakesAncestorsAndReportsDisposition)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\COLOR", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\zorva\\TANDEMO\\ZVQM505\\color", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZORVA", 0, KEY_READ, &parent), ERROR_SUCCESS);
    HKEY child = nullptr;
    // A subkey path is resolved relative to the parent handle's own key.
    EXPECT_EQ(RegOpenKeyEx(parent, "TANDEMO\\ZVQM505\\COLOR", 0, KEY_READ, &child), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(parent, "TANDEMO\\Missing", 0, KEY_READ, &child), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", 0, KEY_READ, &child), ERROR_FILE_NOT_FOUND);
    // A doubled separator is a malformed name, reported as an invalid parameter instead of not
    // found.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\ZORVA", 0, KEY_READ, &child), ERROR_INVALID_PARAMETER);
}

TEST_F(WinRegistryTest, QueryReportsSizesAndRefusesSmallBuffers)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kUserKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD value = 0x00ABCDEF;
    ASSERT_EQ(RegSetValueEx(key, "C001", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);

    DWORD size = 0;
    DWORD type = 0;
    // With null data, only the type and the needed size are returned.
    EXPECT_EQ(RegQueryValueEx(key, "C001", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, REG_DWORD);

    std::array<BYTE, 8> buffer{};
    buffer.fill(0x55);
    // 3 is one byte short of the 4 needed. The call fails with MORE_DATA, reports 4 and copies
    // nothing.
    size = 3;
    EXPECT_EQ(RegQueryValueEx(key, "C001", nullptr, nullptr, buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 0x55);  // nothing copied

    // There is room for 8 bytes. The value fills 4 and size comes back as 4, while buffer[4] keeps
    // its 0x55 fill.
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(RegQueryValueEx(key, "C001", nullptr, nullptr, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    // Little-endian raw bytes: the first three are the 24-bit value.
    EXPECT_EQ((std::array<BYTE, 5>{buffer[0], buffer[1], buffer[2], buffer[3], buffer[4]}),
              (std::array<BYTE, 5>{0xEF, 0xCD, 0xAB, 0x00, 0x55}));

    // A name that is not in the key is reported as file not found.
    EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, nullptr, buffer.data(), &size), ERROR_FILE_NOT_FOUND);
    // A null size pointer is refused.
    EXPECT_EQ(RegQueryValueEx(key, "C001", nullptr, nullptr, buffer.data(), nullptr), ERROR_INVALID_PARAMETER);
    // A REG_DWORD of 2 bytes is refused.
    EXPECT_EQ(RegSetValueEx(key, "C002", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 2),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Each handle keeps the rights it was opened with: KEY_WRITE may set but not query, and KEY_READ
// may query but not set.
TEST_F(WinRegistryTest, HandlesAllowOnlyWhatWasAskedFor)
{
    HKEY writer = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kUserKey, 0, nullptr, 0, KEY_WRITE, nullptr, &writer, nullptr),
              ERROR_SUCCESS);
    const DWORD value = 7;
    DWORD size = 4;
    DWORD read = 0;
    EXPECT_EQ(RegSetValueEx(writer, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(writer, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_ACCESS_DENIED);

    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUserKey, 0, KEY_READ, &reader), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(reader, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueEx(reader, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(read, 7u);
    // Values cannot be set on the HKEY_LOCAL_MACHINE root handle itself.
    EXPECT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_ACCESS_DENIED);

    // Closed, never-opened and null handles are refused, not followed.
    EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
    // A second close of the same handle is refused.
    EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(reader, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_INVALID_HANDLE);
    // A value never returned by an open call.
    const HKEY forged = reinterpret_cast<HKEY>(std::uintptr_t{0x12345678});
    EXPECT_EQ(RegSetValueEx(forged, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_INVALID_HANDLE);
    HKEY child = nullptr;
    // A null parent handle is refused instead of being treated as a root.
    EXPECT_EQ(RegOpenKeyEx(nullptr, kUserKey, 0, KEY_READ, &child), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(writer), ERROR_SUCCESS);
}

}  // namespace
}  // namespace camdev::test
