// The registry store's file handling: damaged, foreign and unreachable files, bounded waits.
#include "registry/registry_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "registry/win_registry.h"
#include "registry_test_support.h"

namespace camdev::test {
namespace {

// Every value in these tests is stored under this one key.
constexpr std::string_view kKey = "MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505";

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes. A file that cannot be opened yields an empty string, because
    // the stream simply fails.
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    // Truncates the file, so afterwards it holds exactly bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

NTSTATUS StoreDword(RegistryStore& store, std::string_view name, std::uint32_t value)
{
    // Stores the four bytes of value in host order, so 5 reads back as {5, 0, 0, 0} on a
    // little-endian machine.
    return store.WriteValue(kKey, name, REG_DWORD, &value, sizeof value);
}

// A real store with enough values to span several pages, closed cleanly.
void MakeStore(const std::filesystem::path& path)
{
    // 400 values make the file larger than three 4096-byte pages, which the damaged-page case
    // asserts. The store closes when it leaves scope.
    RegistryStore store(path.string());
    for (std::uint32_t i = 0; i < 400; ++i) {
        ASSERT_EQ(StoreDword(store, "Value number " + std::to_string(i), i), STATUS_SUCCESS);
    }
}

// One kind of bad file: how to make it, and the status that both the store and the registry calls
// must give for it.
struct BadStoreCase {
    const char* label;
    void (*make)(const std::filesystem::path& path);
    NTSTATUS status;
};

const BadStoreCase kBadStores[] = {
    {"random bytes",
     [](const std::filesystem::path& path) {
         // The fixed seed gives the same bytes on every run.
         std::mt19937 random(7);
         std::string bytes(8192, '\0');
         for (char& c : bytes) c = static_cast<char>(random());
         WriteFile(path, bytes);
     },
     STATUS_REGISTRY_CORRUPT},
    {"another program's database",
     [](const std::filesystem::path& path) {
         // This makes a valid SQLite file without the store's tables, which must be rejected and
         // left unchanged.
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE photos(id INTEGER); INSERT INTO photos VALUES(1);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
     },
     STATUS_REGISTRY_CORRUPT},
    {"damaged page",
     [](const std::filesystem::path& path) {
         MakeStore(path);
         std::string bytes = ReadFile(path);
         ASSERT_GT(bytes.size(), 3 * 4096u);
         // Overwrites bytes 4112 up to 8192 and keeps the first 4096 bytes, including the SQLite
         // header, so the file still looks like a database but its content is damaged.
         for (std::size_t i = 4096 + 16; i < 2 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
         WriteFile(path, bytes);
     },
     STATUS_REGISTRY_CORRUPT},
    {"truncated",
     [](const std::filesystem::path& path) {
         MakeStore(path);
         // Cuts the file to 5096 bytes, partway into the second 4096-byte block.
         std::filesystem::resize_file(path, 4096 + 1000);
     },
     STATUS_REGISTRY_CORRUPT},
    {"store whose values table is gone",
     [](const std::filesystem::path& path) {
         MakeStore(path);
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         // Switching back to DELETE journal mode moves the change into the main file, so the
         // snapshot taken from that file alone covers it.
         sqlite3_exec(db, "DROP TABLE entries; PRAGMA journal_mode = DELETE;", nullptr, nullptr, nullptr);
         sqlite3_close(db);
     },
     STATUS_REGISTRY_CORRUPT},
    {"directory", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
     STATUS_REGISTRY_IO_FAILED},
};

using RegistryStoreTest = RegistryTest;

TEST_F(RegistryStoreTest, BadFilesGiveClearErrorsAndAreLeftAsTheyWere)
{
    for (const BadStoreCase& c : kBadStores) {
        SCOPED_TRACE(c.label);
        const std::filesystem::path path = dir_.path() / (std::string(c.label) + ".db");
        c.make(path);
        const bool isFile = std::filesystem::is_regular_file(path);
        // Snapshot of the bytes, used afterwards to show that neither the store nor the registry
        // calls wrote to a bad file.
        const std::string before = isFile ? ReadFile(path) : std::string();

        RegistryStore store(path.string());
        EXPECT_EQ(StoreDword(store, "V", 1), c.status);
        RegistryKeyValues values;
        EXPECT_EQ(store.ReadKey(kKey, &values), c.status);
        // The error text must name the file concerned.
        EXPECT_NE(store.LastError().find(path.string()), std::string::npos) << store.LastError();

        // The same failure reaches both sides' calls, and no destination is touched.
        SetRegistryStorePath(path.string());
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(QueryDword(kTestKey, "V", &value), c.status);
        EXPECT_EQ(value, 0xDEADBEEFu);
        EXPECT_EQ(WriteDword(kTestKey, "V", 2), c.status);
        HKEY key = nullptr;
        // The Win32-style call reports the ERROR_ code that matches the NTSTATUS.
        const LONG expected = c.status == STATUS_REGISTRY_CORRUPT ? ERROR_REGISTRY_CORRUPT : ERROR_REGISTRY_IO_FAILED;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), expected);
        // Points the process back at the fixture's store before the next case.
        SetRegistryStorePath(storePath());

        if (isFile) {
            EXPECT_TRUE(ReadFile(path) == before) << "a file that is not a sound store must not be changed";
        }
    }
}

TEST_F(RegistryStoreTest, UnreachablePathsGiveIoErrors)
{
    // A path under a directory that does not exist, and the empty path. Both must fail as I/O
    // errors rather than as corruption, and both must leave an error text.
    for (const std::string& path : {(dir_.path() / "missing" / "registry.db").string(), std::string()}) {
        RegistryStore store(path);
        EXPECT_EQ(StoreDword(store, "V", 1), STATUS_REGISTRY_IO_FAILED) << path;
        EXPECT_FALSE(store.LastError().empty());
    }
}

TEST_F(RegistryStoreTest, RepairedFileIsUsedWithoutRestart)
{
    // 4096 bytes of 'x' are not a SQLite file, so the first write fails as corrupt.
    WriteFile(storePath(), std::string(4096, 'x'));
    RegistryStore store(storePath());
    ASSERT_EQ(StoreDword(store, "V", 1), STATUS_REGISTRY_CORRUPT);
    // Once the bad file is removed, the same store object creates a fresh one and does not keep
    // the earlier failure.
    std::filesystem::remove(storePath());
    ASSERT_EQ(StoreDword(store, "V", 5), STATUS_SUCCESS);
    RegistryValue value;
    // Reading "v" after writing "V" shows that value names match without regard to case.
    ASSERT_EQ(store.ReadValue(kKey, "v", &value), STATUS_SUCCESS);
    EXPECT_EQ(value.type, REG_DWORD);
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{5, 0, 0, 0}));
}

TEST_F(RegistryStoreTest, WriterWaitsForALockedStoreOnlyForItsTimeOut)
{
    // The 100 ms busy timeout bounds how long a write waits for another connection's lock.
    RegistryStore store(storePath(), /*busyTimeoutMs=*/100);
    ASSERT_EQ(StoreDword(store, "V", 1), STATUS_SUCCESS);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock on the other connection, so this store's write must
    // give up with STATUS_IO_TIMEOUT.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(StoreDword(store, "V", 2), STATUS_IO_TIMEOUT);
    RegistryValue value;
    // Under the write-ahead log the read sees the last committed data, so it still returns 1 while
    // the lock is held.
    ASSERT_EQ(store.ReadValue(kKey, "V", &value), STATUS_SUCCESS) << "readers are not blocked by a writer";
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    // After the other connection commits and closes, writes succeed again.
    EXPECT_EQ(StoreDword(store, "V", 3), STATUS_SUCCESS);
}

TEST_F(RegistryStoreTest, StoreUsesAWriteAheadLog)
{
    RegistryStore store(storePath());
    ASSERT_EQ(StoreDword(store, "V", 1), STATUS_SUCCESS);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // WAL mode is recorded in the database file itself, so a separate connection reads "wal" back.
    ASSERT_EQ(sqlite3_prepare_v2(other, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(other);
}

}  // namespace
}  // namespace camdev::test
