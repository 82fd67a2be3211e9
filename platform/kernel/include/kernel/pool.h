// Non-paged pool: every allocation of the driver goes through here and is counted, so a test
// can assert that a teardown gave everything back.
#pragma once

#include <cstddef>

#include "kernel/types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

// Memory or null. Fresh memory is filled with 0xCD so that code relying on zeroed pool shows.
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
// Ignores null. Freeing memory that did not come from ExAllocatePool aborts with a message.
void ExFreePool(PVOID memory);

namespace kernel {

struct PoolStatistics {
    long outstandingAllocations;
    long long outstandingBytes;
    long totalAllocations;
    long failedAllocations;
};

PoolStatistics PoolStats();
long PoolOutstandingAllocations();

// Makes allocation number n (1 = the next one) from now on fail; 0 switches failures off.
// Lets tests reach the allocation-failure paths.
void PoolFailAllocation(long n);

}  // namespace kernel

// Class-level operator new/delete through non-paged pool: a failed allocation yields null
// (no constructor runs) and delete ignores null.
#define KERNEL_POOL_OBJECT                                                                                             \
    static void* operator new(std::size_t bytes) noexcept                                                              \
    {                                                                                                                  \
        return ExAllocatePool(NonPagedPool, bytes);                                                                    \
    }                                                                                                                  \
    static void operator delete(void* memory) noexcept                                                                 \
    {                                                                                                                  \
        ExFreePool(memory);                                                                                            \
    }
