// Pool accounting, class allocation through the pool and injected allocation failures.
#include "kernel/pool.h"

#include <gtest/gtest.h>

namespace {

// Checks the pool through its count of outstanding blocks: two raw allocations, one of zero bytes,
// add two, the 100-byte one is 16-byte aligned, freeing them restores the count, and freeing null
// changes nothing. KERNEL_POOL_OBJECT makes new and delete of PoolObject add and remove one block,
// and its static counters show whether a constructor ran. PoolFailAllocation(2) makes the second
// allocation after it fail, so the class new returns null without constructing while the raw
// allocations on either side succeed. Fresh memory is expected to hold 0xCD, and freeing an
// address that is not a live block ends the process with that message.
struct PoolObject {
    KERNEL_POOL_OBJECT
    PoolObject() { ++constructed; }
    ~PoolObject() { ++destroyed; }
    int payload[8]{};
    static inline int constructed = 0;
    static inline int destroyed = 0;
};

TEST(KernelPool, CountsOutstandingAllocations)
{
    long before = kernel::PoolOutstandingAllocations();
    void* a = ExAllocatePool(NonPagedPool, 100);
    void* b = ExAllocatePool(NonPagedPool, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before + 2);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
    ExFreePool(a);
    ExFreePool(b);
    ExFreePool(nullptr);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before);
}

TEST(KernelPool, ClassOperatorsGoThroughThePool)
{
    long before = kernel::PoolOutstandingAllocations();
    auto* object = new PoolObject;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before + 1);
    delete object;
    PoolObject* none = nullptr;
    delete none;
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before);
}

TEST(KernelPool, InjectedFailureYieldsNullWithoutConstructing)
{
    long before = kernel::PoolOutstandingAllocations();
    int constructedBefore = PoolObject::constructed;
    kernel::PoolFailAllocation(2);
    void* first = ExAllocatePool(NonPagedPool, 8);
    auto* second = new PoolObject;
    void* third = ExAllocatePool(NonPagedPool, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(PoolObject::constructed, constructedBefore);
    EXPECT_NE(third, nullptr);
    ExFreePool(first);
    ExFreePool(third);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before);
    EXPECT_GE(kernel::PoolStats().failedAllocations, 1);
}

TEST(KernelPool, FreshMemoryIsNotZeroed)
{
    auto* bytes = static_cast<unsigned char*>(ExAllocatePool(NonPagedPool, 4));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0xCD);
    ExFreePool(bytes);
}

TEST(KernelPoolDeath, FreeOfForeignMemoryIsCaught)
{
    alignas(16) static unsigned char foreign[64] = {};
    EXPECT_DEATH(ExFreePool(foreign + 16), "not a live pool block");
}

}  // namespace
