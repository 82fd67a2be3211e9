// Counted non-paged pool on top of malloc, with a header that catches foreign and double frees.
#include "kernel/pool.h"
#include "kernel/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kLiveMagic = 0x4C4F4F50;   // "POOL"
constexpr std::uint32_t kFreedMagic = 0x44454546;  // "FEED"
constexpr std::uint8_t kFreshFill = 0xCD;

// 16 bytes keep the caller's block aligned for any fundamental type.
struct alignas(16) BlockHeader {
    std::uint32_t magic;
    std::uint32_t reserved;
    std::uint64_t bytes;
};
static_assert(sizeof(BlockHeader) == 16);

std::atomic<long> g_outstanding{0};
std::atomic<long long> g_outstandingBytes{0};
std::atomic<long> g_total{0};
std::atomic<long> g_failed{0};
std::atomic<long> g_failCountdown{0};

// Only the n-th allocation after PoolFailAllocation(n) fails. With n = 3 the calls take the
// countdown 3→2 and 2→1 and succeed, then 1→0 returns true; after that the countdown stays 0. A
// lost compare-exchange reloads countdown and retries.
bool InjectedFailure()
{
    long countdown = g_failCountdown.load();
    while (countdown > 0) {
        if (g_failCountdown.compare_exchange_weak(countdown, countdown - 1)) return countdown == 1;
    }
    return false;
}

}  // namespace

// Failures come from an injected countdown or from malloc; both return null and count in g_failed
// without touching the outstanding totals.
PVOID ExAllocatePool(POOL_TYPE, SIZE_T bytes)
{
    if (InjectedFailure()) {
        g_failed.fetch_add(1);
        return nullptr;
    }
    // The caller's block starts right after the 16-byte header, and ExFreePool steps back by
    // exactly one header to find it again.
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (header == nullptr) {
        g_failed.fetch_add(1);
        return nullptr;
    }
    header->magic = kLiveMagic;
    header->reserved = 0;
    header->bytes = bytes;
    // Fresh blocks are filled with a non-zero pattern, so a caller that assumes zeroed memory sees
    // non-zero bytes.
    std::memset(header + 1, kFreshFill, bytes);
    g_outstanding.fetch_add(1);
    g_outstandingBytes.fetch_add(static_cast<long long>(bytes));
    g_total.fetch_add(1);
    return header + 1;
}

void ExFreePool(PVOID memory)
{
    if (memory == nullptr) return;
    auto* header = static_cast<BlockHeader*>(memory) - 1;
    if (header->magic != kLiveMagic) {
        kernel::Log(kernel::LogLevel::Error, "ExFreePool: %p is not a live pool block (%s)", memory,
                    header->magic == kFreedMagic ? "freed twice" : "foreign memory");
        std::abort();
    }
    // The freed marker is what the check above reports as a second free rather than foreign
    // memory.
    header->magic = kFreedMagic;
    g_outstanding.fetch_sub(1);
    g_outstandingBytes.fetch_sub(static_cast<long long>(header->bytes));
    std::free(header);
}

namespace kernel {

PoolStatistics PoolStats()
{
    return {g_outstanding.load(), g_outstandingBytes.load(), g_total.load(), g_failed.load()};
}

long PoolOutstandingAllocations()
{
    return g_outstanding.load();
}

// Zero or a negative n clears any pending injected failure.
void PoolFailAllocation(long n)
{
    g_failCountdown.store(n > 0 ? n : 0);
}

}  // namespace kernel
