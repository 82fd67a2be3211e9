// Module handles, resource-only modules loaded as data, and string resources.
//
// A code module's handle is its load address. ELF objects carry no resource section, so a code
// module hands its string table to SetModuleStringTable when it loads. A data module is a string
// table file (format in user/string_table_file.h) loaded by LoadLibraryExA with
// LOAD_LIBRARY_AS_DATAFILE; its handle has the lowest bit set, as data-file handles do on Windows.
#pragma once

#include "user/string_table_file.h"
#include "user/module_types.h"

inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;

// Only LOAD_LIBRARY_AS_DATAFILE is served (file must be null). A name with a slash is used as it
// is; a bare name is looked for beside the module that calls LoadLibraryExA, then beside the
// program. Null when no valid string table file was found.
HMODULE LoadLibraryExA(const char* fileName, HANDLE file, DWORD flags);
// Frees a data module; nonzero on success (code modules are not unloaded here).
BOOL FreeLibrary(HMODULE module);

// Null name: the program's main module. Other names are not served (null).
HMODULE GetModuleHandleA(const char* moduleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `name` is an address inside the module wanted.
BOOL GetModuleHandleExA(DWORD flags, const char* name, HMODULE* module);
// The module's file path, truncated to size - 1 characters; returns the characters copied.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// Copies string `id` of the module into buffer (at most size - 1 characters and a terminating
// zero); returns the characters copied, 0 when the module has no such string.
int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int size);

// Gives a code module its string table (replacing any earlier one); null removes it.
void SetModuleStringTable(HMODULE module, const StringTable* table);
