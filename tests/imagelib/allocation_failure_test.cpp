// Allocation failures while building the code tree and tables leave them unbuilt and retryable.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "imagelib/huffman_tree_table.h"
#include "imagelib/qtr415_decompress.h"
#include "imagelib/raw_image_layout.h"

namespace {

// Number of further non-throwing allocations that succeed; negative = no limit.
std::atomic<long> g_allocationsLeft{-1};

// Negative means no limit, so the call returns true. Otherwise the counter is decremented with
// compare-exchange, which reloads left and retries when another thread changed it first. Once the
// counter is 0, every call returns false.
bool AllocationAllowed()
{
    long left = g_allocationsLeft.load();
    while (left >= 0) {
        if (left == 0) return false;
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}

// Scoped limit: the destructor restores "no limit", so assertions after the block allocate
// normally.
class FailAfter {
public:
    explicit FailAfter(long allocations) { g_allocationsLeft = allocations; }
    ~FailAfter() { g_allocationsLeft = -1; }
};

}  // namespace

// The library allocates its nodes and table block with the non-throwing forms.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Only the non-throwing forms are limited; the plain operator new they forward to is not.
    return AllocationAllowed() ? ::operator new(size) : nullptr;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return AllocationAllowed() ? ::operator new[](size) : nullptr;
}

namespace {

TEST(AllocationFailure, TreeStaysUnbuiltUntilNodesCanBeAllocated)
{
    // Each limit is below the 76 nodes a full tree needs, so building fails partway. It must then
    // leave zero nodes, refuse tables without a tree, and build all 76 nodes on the next try.
    for (long succeeding : {0L, 1L, 40L, 75L}) {
        CHuffmanTreeTable table;
        {
            FailAfter limit(succeeding);
            EXPECT_FALSE(table.CreatHuffmenTree()) << succeeding;
        }
        EXPECT_FALSE(table.IsTreeBuilt());
        EXPECT_EQ(table.NodeCount(), 0);
        EXPECT_FALSE(table.CreatHuffmanTreeTable(9));
        EXPECT_TRUE(table.CreatHuffmenTree());
        EXPECT_EQ(table.NodeCount(), 76);
    }
}

TEST(AllocationFailure, TableBlockFailureIsRetriedOnTheNextRequest)
{
    CHuffmanTreeTable table;
    ASSERT_TRUE(table.CreatHuffmenTree());
    {
        FailAfter limit(0);
        EXPECT_FALSE(table.CreatHuffmanTreeTable(9));
    }
    EXPECT_FALSE(table.IsTableSetBuilt());
    EXPECT_TRUE(table.CreatHuffmanTreeTable(9));
    EXPECT_TRUE(table.IsTableSetBuilt());
}

// While the mode change cannot allocate, decoding produces nothing and reports a code error. After
// a later successful change, the same 15 bytes decode to all 64 pixels of the 16 x 4 image.
TEST(AllocationFailure, DecompressorRetriesTreeAndTablesOnTheNextModeChange)
{
    QTR415Decompress decoder;
    decoder.SetRes(16, 4);
    std::vector<std::uint8_t> data(15, 0);  // 4 rows of two raw zeros and 14 zero codes: 120 bits
    std::vector<std::uint8_t> raw(imagelib::RawImageBytes(16, 4));
    {
        FailAfter limit(0);
        EXPECT_FALSE(decoder.SetCompressMode(9));
    }
    EXPECT_EQ(decoder.image_Decompress(data.data(), raw.data(), data.size(), false), 0);
    EXPECT_TRUE(decoder.GetIsVLCError());
    EXPECT_TRUE(decoder.SetCompressMode(9));
    EXPECT_EQ(decoder.image_Decompress(data.data(), raw.data(), data.size(), false), 64);
    EXPECT_FALSE(decoder.GetIsVLCError());
}

}  // namespace
