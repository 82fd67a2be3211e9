// Process heap over the C allocator; the handle only names the one heap there is.
#include "user/process_heap.h"

#include <cstdlib>

namespace {
int g_processHeap;
}  // namespace

HANDLE GetProcessHeap()
{
    return &g_processHeap;
}

void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes)
{
    if (heap != &g_processHeap) return nullptr;
    if (bytes == 0) bytes = 1;
    return (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
}

BOOL HeapFree(HANDLE heap, DWORD, void* block)
{
    if (heap != &g_processHeap) return 0;
    std::free(block);
    return 1;
}
