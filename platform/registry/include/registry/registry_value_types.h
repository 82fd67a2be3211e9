// Registry value types and the exact byte layout of a REG_DWORD value.
#pragma once

#include <bit>
#include <cstdint>

using ULONG = std::uint32_t;

inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;

// A REG_DWORD value is exactly four bytes, least significant byte first; values are stored
// and handed out as those raw bytes, so the host must be little-endian.
inline constexpr ULONG kRegDwordSize = 4;
static_assert(sizeof(std::uint32_t) == kRegDwordSize);
static_assert(std::endian::native == std::endian::little, "REG_DWORD data is little-endian");

// Largest value the store accepts; the driver and library only keep 32-bit values.
inline constexpr ULONG kRegMaxValueSize = 1u << 20;
