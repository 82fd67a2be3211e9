// The process heap: the one allocator the API library takes its objects and buffers from.
#pragma once

#include <cstddef>

#include "user/module_types.h"

inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// The heap handle of this process; never null.
HANDLE GetProcessHeap();
// Null when the memory is not available (never throws). HEAP_ZERO_MEMORY clears the block.
void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes);
// Frees a block of HeapAlloc; null is accepted. Nonzero on success.
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
