// Basic kernel types, the 100-ns time record and the interrupt-request levels used by the driver.
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = std::uint8_t;
using CHAR = char;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using SIZE_T = std::size_t;
using BOOLEAN = std::uint8_t;
using PVOID = void*;
using HANDLE = void*;
using KPRIORITY = LONG;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// 64-bit signed time or interval in 100-ns units; negative intervals are relative.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

// Interrupt request level of the calling thread: worker, exposure and client threads run at
// passive level; DPCs and transfer completion routines at dispatch level.
using KIRQL = UCHAR;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

enum KPROCESSOR_MODE : UCHAR { KernelMode = 0, UserMode = 1 };
enum KWAIT_REASON : UCHAR { Executive = 0, Suspended = 5, UserRequest = 6 };
