// Kernel-side registry calls: query-table rules, keys created on write, paths, threads.
#include "registry/rtl_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "registry_test_support.h"

namespace camdev::test {
namespace {

// Starting value for every destination. A query that copies into a destination replaces it, so
// finding this value still there after a call proves that entry was never written.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;
// DIRECT copies the value straight into the entry's EntryContext, and REQUIRED makes a missing
// value end the query with a failing status.
constexpr ULONG kRequired = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
// Without REQUIRED, a missing name is skipped and its destination is left alone. The "optional
// missing is skipped" case below relies on this.
constexpr ULONG kOptional = RTL_QUERY_REGISTRY_DIRECT;

using RtlRegistryTest = RegistryTest;

// The second write to the same name replaces the first. The value 0xFFFFFFFF checks that all 32
// bits come back unchanged.
TEST_F(RtlRegistryTest, WrittenDwordReadsBackAndOverwrites)
{
    ASSERT_EQ(WriteDword(kTestKey, "TWAIN_Open_Status", 58), STATUS_SUCCESS);
    std::uint32_t value = 0;
    ASSERT_EQ(QueryDword(kTestKey, "TWAIN_Open_Status", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 58u);
    ASSERT_EQ(WriteDword(kTestKey, "TWAIN_Open_Status", 0xFFFFFFFF), STATUS_SUCCESS);
    ASSERT_EQ(QueryDword(kTestKey, "TWAIN_Open_Status", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

// The fresh store starts with neither SW nor any of its parents, so the first query fails. One
// write then has to bring the whole chain of keys into being.
TEST_F(RtlRegistryTest, WriteCreatesTheKeyAndItsAncestors)
{
    const std::string sw = std::string(kTestKey) + "\\SW";
    std::uint32_t value = kUntouched;
    EXPECT_EQ(QueryDword(sw.c_str(), "Brightness", &value), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(WriteDword(sw.c_str(), "Brightness", 120), STATUS_SUCCESS);
    ASSERT_EQ(QueryDword(sw.c_str(), "Brightness", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 120u);
    // Every ancestor now exists (an empty table succeeds on an existing key) and has no values.
    RTL_QUERY_REGISTRY_TABLE empty[1] = {};
    for (const char* ancestor : {kTestKey, "\\Registry\\MACHINE\\SOFTWARE\\ZORVA"}) {
        EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, ancestor, empty), STATUS_SUCCESS) << ancestor;
        EXPECT_EQ(QueryDword(ancestor, "Brightness", &value), STATUS_OBJECT_NAME_NOT_FOUND) << ancestor;
    }
    // A sibling under SOFTWARE that was never written stays absent, so creating ancestors does not
    // create unrelated keys.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, "\\Registry\\MACHINE\\SOFTWARE\\OTHER", empty),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// The key holds A=1, C=3, E=5; B and D are missing. Destinations start at kUntouched.
struct QueryCase {
    // Printed with each failed expectation so the failing case can be told apart.
    const char* label;
    // Table rows in order, each a value name and its flags.
    std::vector<std::pair<const char*, ULONG>> entries;
    NTSTATUS status;
    // Expected content of each destination after the call, one per entry and in the same order.
    std::vector<std::uint32_t> after;
};

// The third case shows that order matters. A and C are copied before D is found missing, and E
// after it is never reached, so its destination keeps kUntouched.
TEST_F(RtlRegistryTest, QueryStopsAtTheFirstMissingRequiredValue)
{
    ASSERT_EQ(WriteDword(kTestKey, "A", 1), STATUS_SUCCESS);
    ASSERT_EQ(WriteDword(kTestKey, "C", 3), STATUS_SUCCESS);
    ASSERT_EQ(WriteDword(kTestKey, "E", 5), STATUS_SUCCESS);
    const std::uint32_t u = kUntouched;
    const QueryCase cases[] = {
        {"all present", {{"A", kRequired}, {"C", kRequired}, {"E", kRequired}}, STATUS_SUCCESS, {1, 3, 5}},
        {"optional missing is skipped",
         {{"A", kRequired}, {"B", kOptional}, {"C", kRequired}},
         STATUS_SUCCESS,
         {1, u, 3}},
        {"stop at missing required; earlier keep their values, later untouched",
         {{"A", kRequired}, {"B", kOptional}, {"C", kRequired}, {"D", kRequired}, {"E", kRequired}},
         STATUS_OBJECT_NAME_NOT_FOUND,
         {1, u, 3, u, u}},
        {"first entry missing", {{"D", kRequired}, {"A", kRequired}}, STATUS_OBJECT_NAME_NOT_FOUND, {u, u}},
        {"optional after present", {{"E", kOptional}, {"D", kOptional}}, STATUS_SUCCESS, {5, u}},
        {"names ignore case", {{"a", kRequired}, {"e", kRequired}}, STATUS_SUCCESS, {1, 5}},
    };
    for (const QueryCase& c : cases) {
        // One destination per entry, all starting at kUntouched, so that after can show exactly
        // which entries were copied.
        std::vector<std::uint32_t> destinations(c.entries.size(), kUntouched);
        std::vector<RTL_QUERY_REGISTRY_TABLE> table(c.entries.size() + 1);  // zeroed terminator
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            table[i].Name = c.entries[i].first;
            table[i].Flags = c.entries[i].second;
            table[i].EntryContext = &destinations[i];
        }
        // The same key serves every case, since the query only reads the A, C and E written above.
        EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kTestKey, table.data()), c.status) << c.label;
        EXPECT_EQ(destinations, c.after) << c.label;
    }
}

// FlickerSetting is missing and REQUIRED but has a default. The 4-byte REG_DWORD default of 60 is
// copied instead and the query goes on to C. Destinations end as {60, 3} with success.
TEST_F(RtlRegistryTest, DefaultFillsAMissingValueAndTheQueryGoesOn)
{
    ASSERT_EQ(WriteDword(kTestKey, "C", 3), STATUS_SUCCESS);
    std::uint32_t fallback = 60;
    std::array<std::uint32_t, 2> destinations{kUntouched, kUntouched};
    RTL_QUERY_REGISTRY_TABLE table[3] = {};
    // Aggregate order of the table entry: QueryRoutine, Flags, Name, EntryContext, DefaultType,
    // DefaultData, DefaultLength.
    table[0] = {nullptr, kRequired, "FlickerSetting", &destinations[0], REG_DWORD, &fallback, 4};
    // REG_NONE with no data gives this entry no fallback; C exists, so none is needed.
    table[1] = {nullptr, kRequired, "C", &destinations[1], REG_NONE, nullptr, 0};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kTestKey, table), STATUS_SUCCESS);
    EXPECT_EQ(destinations, (std::array<std::uint32_t, 2>{60, 3}));
}

// kTestKey was never written in this test's fresh store. The key itself is missing, so even an
// optional entry makes the call fail, and nothing is copied.
TEST_F(RtlRegistryTest, MissingKeyTouchesNoDestination)
{
    std::uint32_t value = kUntouched;
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0] = {nullptr, kOptional, "A", &value, REG_NONE, nullptr, 0};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kTestKey, table), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(value, kUntouched);
}

// Big holds 8 bytes, twice a DWORD destination. The query refuses it at the first entry and so
// never reaches A. destinations[1] sits between the two targets to catch any write past
// destinations[0].
TEST_F(RtlRegistryTest, ValueThatIsNotADwordIsRefusedNotCopied)
{
    const std::array<std::uint8_t, 8> blob{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kTestKey, "Big", REG_BINARY, blob.data(), 8),
              STATUS_SUCCESS);
    ASSERT_EQ(WriteDword(kTestKey, "A", 1), STATUS_SUCCESS);
    std::array<std::uint32_t, 3> destinations{kUntouched, kUntouched, kUntouched};  // guards overrun
    RTL_QUERY_REGISTRY_TABLE table[3] = {};
    table[0] = {nullptr, kOptional, "Big", &destinations[0], REG_NONE, nullptr, 0};
    table[1] = {nullptr, kOptional, "A", &destinations[2], REG_NONE, nullptr, 0};
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kTestKey, table), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(destinations, (std::array<std::uint32_t, 3>{kUntouched, kUntouched, kUntouched}));
}

// Each bad entry is placed second, after a valid entry for A. first staying at kUntouched shows
// the whole table is checked before any value is copied.
TEST_F(RtlRegistryTest, MalformedTableIsRefusedBeforeAnythingIsRead)
{
    ASSERT_EQ(WriteDword(kTestKey, "A", 1), STATUS_SUCCESS);
    std::uint32_t first = kUntouched;
    std::uint32_t second = kUntouched;
    std::uint32_t shortDefault = 7;
    auto routine = [](const char*, ULONG, void*, ULONG, void*, void*) -> NTSTATUS { return STATUS_SUCCESS; };
    // Rows in order: a QueryRoutine set; REQUIRED without DIRECT; an extra flag bit; a null
    // EntryContext; a DWORD default only 2 bytes long; a default length with null data; a default
    // type other than REG_DWORD.
    const RTL_QUERY_REGISTRY_TABLE bad[] = {
        {routine, kRequired, "A", &second, REG_NONE, nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_REQUIRED, "A", &second, REG_NONE, nullptr, 0},
        {nullptr, kRequired | 0x1, "A", &second, REG_NONE, nullptr, 0},
        {nullptr, kRequired, "A", nullptr, REG_NONE, nullptr, 0},
        {nullptr, kRequired, "A", &second, REG_DWORD, &shortDefault, 2},
        {nullptr, kRequired, "A", &second, REG_DWORD, nullptr, 4},
        {nullptr, kRequired, "A", &second, REG_BINARY, &shortDefault, 4},
    };
    for (const RTL_QUERY_REGISTRY_TABLE& entry : bad) {
        RTL_QUERY_REGISTRY_TABLE table[3] = {};
        table[0] = {nullptr, kRequired, "A", &first, REG_NONE, nullptr, 0};
        table[1] = entry;
        EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kTestKey, table), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(first, kUntouched);
    }
    // A null table pointer is refused the same way.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kTestKey, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(RtlRegistryTest, BadPathsAndValuesGiveClearStatuses)
{
    const std::uint32_t value = 1;
    struct Case {
        ULONG relativeTo;
        const char* path;
        const char* name;
        ULONG length;
        NTSTATUS status;
    };
    // In order: a path without the \Registry root; the root with no hive; a hive other than
    // MACHINE; an empty component from a doubled separator; a trailing separator; a value at the
    // hive itself, refused as access denied; null path; null name; a 3-byte DWORD; a RelativeTo
    // other than RTL_REGISTRY_ABSOLUTE.
    const Case cases[] = {
        {RTL_REGISTRY_ABSOLUTE, "SOFTWARE\\ZORVA", "V", 4, STATUS_OBJECT_NAME_INVALID},
        {RTL_REGISTRY_ABSOLUTE, "\\Registry\\", "V", 4, STATUS_OBJECT_NAME_INVALID},
        {RTL_REGISTRY_ABSOLUTE, "\\Registry\\USER\\X", "V", 4, STATUS_OBJECT_NAME_NOT_FOUND},
        {RTL_REGISTRY_ABSOLUTE, "\\Registry\\MACHINE\\A\\\\B", "V", 4, STATUS_OBJECT_NAME_INVALID},
        {RTL_REGISTRY_ABSOLUTE, "\\Registry\\MACHINE\\A\\", "V", 4, STATUS_OBJECT_NAME_INVALID},
        {RTL_REGISTRY_ABSOLUTE, "\\Registry\\MACHINE", "V", 4, STATUS_ACCESS_DENIED},
        {RTL_REGISTRY_ABSOLUTE, nullptr, "V", 4, STATUS_INVALID_PARAMETER},
        {RTL_REGISTRY_ABSOLUTE, kTestKey, nullptr, 4, STATUS_INVALID_PARAMETER},
        {RTL_REGISTRY_ABSOLUTE, kTestKey, "V", 3, STATUS_INVALID_PARAMETER},
        {1, kTestKey, "V", 4, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RtlWriteRegistryValue(c.relativeTo, c.path, c.name, REG_DWORD, &value, c.length), c.status)
            << (c.path ? c.path : "(null)") << " length " << c.length;
    }
    // The last component alone is 256 characters. The write is refused as an invalid name instead
    // of creating the key.
    const std::string tooLong = std::string(kTestKey) + "\\" + std::string(256, 'K');
    EXPECT_EQ(WriteDword(tooLong.c_str(), "V", 1), STATUS_OBJECT_NAME_INVALID);
    // Null data with a nonzero length is refused, even for REG_BINARY, which has no fixed size to
    // check against.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kTestKey, "V", REG_BINARY, nullptr, 4),
              STATUS_INVALID_PARAMETER);
}

// Both spellings name the same key and value, so the second write overwrites the first and the
// query reads 2, not 1.
TEST_F(RtlRegistryTest, PathsAndNamesIgnoreCase)
{
    ASSERT_EQ(WriteDword("\\REGISTRY\\machine\\software\\zorva\\tandemo\\zvqm505", "snapshotstatus", 1),
              STATUS_SUCCESS);
    ASSERT_EQ(WriteDword(kTestKey, "SnapShotStatus", 2), STATUS_SUCCESS);
    std::uint32_t value = 0;
    ASSERT_EQ(QueryDword(kTestKey, "SNAPSHOTSTATUS", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 2u);
}

// other.db is a store without the value. Pointing back at the first file finds 100 again, so the
// write was kept in that file and not only in the object that made it.
TEST_F(RtlRegistryTest, ValuesOutliveTheStoreObject)
{
    ASSERT_EQ(WriteDword(kTestKey, "USB_ConnectOk", 100), STATUS_SUCCESS);
    SetRegistryStorePath((dir_.path() / "other.db").string());
    std::uint32_t value = 0;
    EXPECT_EQ(QueryDword(kTestKey, "USB_ConnectOk", &value), STATUS_OBJECT_NAME_NOT_FOUND);
    SetRegistryStorePath(storePath());
    ASSERT_EQ(QueryDword(kTestKey, "USB_ConnectOk", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 100u);
}

// Each thread writes and reads its own value name, so every read must return that thread's latest
// write, even while the others write to the same key.
TEST_F(RtlRegistryTest, ThreadsWriteAndQueryAtOnce)
{
    constexpr int kThreads = 4;
    constexpr std::uint32_t kWrites = 50;
    std::vector<std::thread> threads;
    // failures[t] is written only by thread t, and the vector is sized before any thread starts,
    // so it never reallocates under them.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string name = "Thread" + std::to_string(t);
            for (std::uint32_t i = 1; i <= kWrites; ++i) {
                std::uint32_t seen = 0;
                if (WriteDword(kTestKey, name.c_str(), i) != STATUS_SUCCESS ||
                    QueryDword(kTestKey, name.c_str(), &seen) != STATUS_SUCCESS || seen != i) {
                    ++failures[t];
                }
            }
        });
    }
    // Joining first makes every count final before the comparison.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace camdev::test
