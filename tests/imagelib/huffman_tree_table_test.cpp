// Tests of the code tree and the lookup tables built from it.
#include "imagelib/huffman_tree_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "imagelib/huffman_code_book.h"

namespace imagelib::testing {
namespace {

using Table = CHuffmanTreeTable;

// Builds the code tree and the mode-9 lookup tables once for all tests of the suite and shares
// them through a static pointer freed after the last test.
class HuffmanTables : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tables = new Table;
        ASSERT_TRUE(tables->CreatHuffmenTree());
        ASSERT_TRUE(tables->CreatHuffmanTreeTable(9));
    }
    static void TearDownTestSuite()
    {
        delete tables;
        tables = nullptr;
    }
    static Table* tables;
};
Table* HuffmanTables::tables = nullptr;

// The code book written out independently of the library's definition strings.
std::map<std::string, int> WrittenCodeBook()
{
    // Seven short codes for the differences 0, ±3, ±8 and ±20, plus 32 escape codes, 39 in all.
    std::map<std::string, int> book = {{"0", 0},    {"1000", 8},   {"1001", -8}, {"101", 3},
                                       {"110", -3}, {"11100", 20}, {"1111", -20}};
    // Escape n is 11101 followed by n - 64 in five bits, most significant first; n = 84 gives 20 =
    // 10100 and the code 1110110100.
    for (int n = 64; n <= 95; ++n) {
        std::string bits = "11101";
        for (int b = 4; b >= 0; --b) bits += ((n - 64) >> b) & 1 ? '1' : '0';
        book[bits] = n;
    }
    return book;
}

// Follows 0 to the left and 1 to the right and returns -1000 when a branch is missing or the walk
// ends on an inner node; a leaf reached before the last bit fails the test, since one code would
// then be a prefix of another.
int WalkTree(const TreeNode* root, const std::string& bits)
{
    const TreeNode* node = root;
    for (char c : bits) {
        EXPECT_FALSE(node->IsLeaf()) << bits;
        node = c == '1' ? node->right : node->left;
        if (node == nullptr) return -1000;
    }
    return node->IsLeaf() ? node->value : -1000;
}

TEST_F(HuffmanTables, TreeHoldsEveryCodeAndNothingElse)
{
    EXPECT_EQ(tables->NodeCount(), 76);
    const std::map<std::string, int> book = WrittenCodeBook();
    ASSERT_EQ(book.size(), 39u);
    for (const auto& [bits, symbol] : book) EXPECT_EQ(WalkTree(tables->Root(), bits), symbol) << bits;
    EXPECT_EQ(codeM8, (CodeDefinition{1, 0, 0, 1, 9, -8}));
}

struct EntryCase {
    Table::TableId table;
    unsigned index;
    unsigned count;
    unsigned leftover;
    std::uint64_t symbols;
};

// Packs symbols into one word, the first in the lowest byte, each as its low 8 bits, so -20
// becomes 0xEC.
std::uint64_t Symbols(std::initializer_list<int> symbols)
{
    std::uint64_t packed = 0;
    int j = 0;
    for (int s : symbols) packed |= std::uint64_t{static_cast<std::uint8_t>(s)} << (8 * j++);
    return packed;
}

TEST_F(HuffmanTables, ListedEntries)
{
    // An all-zero window decodes to eight zeros, which pack to 0; 0xE8 (11101000) starts an escape
    // that needs two more bits, so nothing completes and all 8 bits are left over; 1 + 11010000
    // likewise leaves 9 bits of an unfinished escape.
    const EntryCase cases[] = {
        {Table::kByteTable, 0x00, 8, 0, 0},
        {Table::kByteTable, 0xFF, 2, 0, Symbols({-20, -20})},
        {Table::kByteTable, 0xE8, 0, 8, 0},
        {Table::kPrefix1, 0x00, 6, 0, Symbols({8, 0, 0, 0, 0, 0})},
        {Table::kPrefix1, 0xD0, 0, 9, 0},
        {Table::kTail3, 0b101, 1, 0, Symbols({3})},
        {Table::kTail3, 0b111, 0, 3, 0},
        // 10 + 1 0101000 -> 101 (3), 0, 101 (3), 0, 0, 0
        {Table::kPrefix10, 0xA8, 6, 0, Symbols({3, 0, 3, 0, 0, 0})},
        // 11101 + 11111111 -> escape 95 (10 bits), then 111 unfinished
        {Table::kPrefix11101, 0xFF, 1, 3, Symbols({95})},
        // 11101 101 + 00000000 -> escape 64 + 0b10100 = 84, then 0 0 0 0 0 0
        {Table::kPrefix11101xxx, 5 * 256 + 0x00, 7, 0, Symbols({84, 0, 0, 0, 0, 0, 0})},
        // 1 1101 0110 + 1 0000000 -> escape 64 + 0b01101 = 77, then seven zeros
        {Table::kTwoByteTable, 0x6 * 256 + 0x80, 8, 0, Symbols({77, 0, 0, 0, 0, 0, 0, 0})},
        // 10 + 00010011 -> 1000 (8), 0, 1001 (-8), 1 unfinished
        {Table::kPrefix10, 0x13, 3, 1, Symbols({8, 0, -8})},
    };
    for (const EntryCase& c : cases) {
        // Each entry holds the number of complete symbols, the bits left unconsumed and the packed
        // symbols for one index.
        const Table::Entry entry = tables->GetEntry(c.table, c.index);
        EXPECT_EQ(entry.count, c.count) << c.table << ":" << c.index;
        EXPECT_EQ(entry.leftover, c.leftover) << c.table << ":" << c.index;
        EXPECT_EQ(entry.symbols, c.symbols) << c.table << ":" << c.index;
    }
}

TEST_F(HuffmanTables, TablesLieBackToBackInTheAlignedBlock)
{
    // Each 256-entry table takes 2560 bytes: 256 counts, then 256 leftovers, then 256 symbol words
    // of 8 bytes; the 128-entry kTail7 ends exactly at kTableSetBytes.
    const Table::LookupTable& first = tables->Table(Table::kByteTable);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first.count) % 8, 0u);
    EXPECT_EQ(first.leftover, first.count + 256);
    EXPECT_EQ(first.symbols, first.count + 512);
    EXPECT_EQ(tables->Table(Table::kPrefix11101).count, first.count + 2560);
    EXPECT_EQ(tables->Table(Table::kPrefix1).count, first.count + 2560 * 37);
    const Table::LookupTable& last = tables->Table(Table::kTail7);
    EXPECT_EQ(last.symbols + 128 * 8, first.count + Table::kTableSetBytes);
}

// Every entry of every table agrees with a plain walk of its window through the written code book.
TEST_F(HuffmanTables, EveryEntryMatchesItsWindow)
{
    // Each window is the table's prefix followed by the index's payload bits, most significant
    // first; the twelve prefixed tables are listed here and the seven tail tables are added below.
    struct Geometry {
        Table::TableId id;
        std::string prefix;
        unsigned entries;
        unsigned payloadBits;  // bits of the index after the prefix
    };
    std::vector<Geometry> all = {{Table::kByteTable, "", 256, 8},
                                 {Table::kPrefix1, "1", 256, 8},
                                 {Table::kPrefix10, "10", 256, 8},
                                 {Table::kPrefix11, "11", 256, 8},
                                 {Table::kPrefix100, "100", 256, 8},
                                 {Table::kPrefix111, "111", 256, 8},
                                 {Table::kPrefix1110, "1110", 256, 8},
                                 {Table::kPrefix11101, "11101", 256, 8},
                                 {Table::kPrefix11101x, "11101", 512, 9},
                                 {Table::kPrefix11101xx, "11101", 1024, 10},
                                 {Table::kPrefix11101xxx, "11101", 2048, 11},
                                 {Table::kTwoByteTable, "11101", 4096, 12}};
    const std::map<std::string, int> book = WrittenCodeBook();
    // kTail1 to kTail7 have no prefix and 2^k entries of k bits each.
    for (unsigned k = 1; k <= 7; ++k)
        all.push_back({static_cast<Table::TableId>(Table::kTail1 + k - 1), "", 1U << k, k});
    for (const Geometry& g : all) {
        for (unsigned index = 0; index < g.entries; ++index) {
            std::string window = g.prefix;
            for (int b = static_cast<int>(g.payloadBits) - 1; b >= 0; --b) window += (index >> b) & 1 ? '1' : '0';
            std::uint64_t symbols = 0;
            // Codes are matched greedily bit by bit, which the prefix-free book makes unambiguous;
            // leftover stays at the window size when no code completes and otherwise counts the
            // bits after the last complete code.
            unsigned count = 0, leftover = static_cast<unsigned>(window.size());
            std::string pending;
            for (std::size_t i = 0; i < window.size(); ++i) {
                pending += window[i];
                const auto code = book.find(pending);
                if (code == book.end()) continue;
                symbols |= std::uint64_t{static_cast<std::uint8_t>(code->second)} << (8 * count++);
                leftover = static_cast<unsigned>(window.size() - i - 1);
                pending.clear();
            }
            const Table::Entry entry = tables->GetEntry(g.id, index);
            ASSERT_EQ(entry.count, count) << g.id << ":" << index;
            ASSERT_EQ(entry.leftover, leftover) << g.id << ":" << index;
            ASSERT_EQ(entry.symbols, symbols) << g.id << ":" << index;
        }
    }
}

TEST(HuffmanTableBuild, BuildsOnceAndOnlyForModeNine)
{
    // Building tables fails before the tree exists and for mode 3, leaving no table set; building
    // the tree twice keeps 76 nodes, and a second mode-9 build keeps the same table block.
    Table table;
    EXPECT_FALSE(table.CreatHuffmanTreeTable(9));  // no tree yet
    ASSERT_TRUE(table.CreatHuffmenTree());
    ASSERT_TRUE(table.CreatHuffmenTree());
    EXPECT_EQ(table.NodeCount(), 76);
    EXPECT_FALSE(table.CreatHuffmanTreeTable(3));
    EXPECT_FALSE(table.IsTableSetBuilt());
    ASSERT_TRUE(table.CreatHuffmanTreeTable(9));
    const unsigned char* before = table.Table(Table::kByteTable).count;
    EXPECT_TRUE(table.CreatHuffmanTreeTable(9));
    EXPECT_EQ(table.Table(Table::kByteTable).count, before);
}

}  // namespace
}  // namespace imagelib::testing
