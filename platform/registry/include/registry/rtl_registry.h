// Kernel-side registry calls: writing one value and reading values through a query table.
#pragma once

#include "registry/nt_status.h"
#include "registry/registry_value_types.h"

// Path is a full key path "\Registry\MACHINE\...".
inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;

// Query-table flags: a value without a default that is REQUIRED and missing ends the query
// with a failure; DIRECT copies the value into EntryContext.
inline constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;

using PRTL_QUERY_REGISTRY_ROUTINE = NTSTATUS (*)(const char* ValueName, ULONG ValueType, void* ValueData,
                                                 ULONG ValueLength, void* Context, void* EntryContext);

// One entry of a query table; the table ends with an entry whose QueryRoutine and Name are
// null (a zeroed entry). Only DIRECT entries are served, so QueryRoutine must be null.
// EntryContext of a DIRECT entry points to the 4-byte destination of a REG_DWORD value.
// DefaultType REG_NONE means no default; REG_DWORD with 4 bytes at DefaultData is copied
// when the value is missing.
struct RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    const char* Name;
    void* EntryContext;
    ULONG DefaultType;
    void* DefaultData;
    ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;

// Stores the value under the key, creating the key and its missing ancestors. A REG_DWORD
// value must be 4 bytes. Returns STATUS_SUCCESS once the value is durable.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, const char* Path, const char* ValueName, ULONG ValueType,
                               const void* ValueData, ULONG ValueLength);

// One value of a write table; the table ends with an entry whose Name is null.
struct RTL_WRITE_REGISTRY_TABLE {
    const char* Name;
    ULONG ValueType;
    const void* ValueData;
    ULONG ValueLength;
};

// Stores every value of the table under the key in one transaction: afterwards the key holds
// all of them, or (after a failure or a crash) none. Each entry is checked as by
// RtlWriteRegistryValue before anything is written. A store that may not be written gives
// STATUS_ACCESS_DENIED.
NTSTATUS RtlWriteRegistryValues(ULONG RelativeTo, const char* Path, const RTL_WRITE_REGISTRY_TABLE* Table);

// Reads the key once and serves the entries in table order. A missing key gives
// STATUS_OBJECT_NAME_NOT_FOUND and touches no destination. The query stops at the first
// entry that fails: a REQUIRED value that is missing and has no default
// (STATUS_OBJECT_NAME_NOT_FOUND) or a value that is not a 4-byte REG_DWORD
// (STATUS_OBJECT_TYPE_MISMATCH); destinations filled before it keep their new contents,
// those after it are untouched. A malformed table (unknown flags, a query routine, a DIRECT
// entry without destination, a bad default) gives STATUS_INVALID_PARAMETER before anything
// is read. Context and Environment serve query routines, which are not supported; they are
// accepted so that calls written for the full signature compile.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, const char* Path, RTL_QUERY_REGISTRY_TABLE* QueryTable,
                                void* Context = nullptr, void* Environment = nullptr);
