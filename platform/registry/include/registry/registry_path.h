// Key paths: the kernel's absolute "\Registry\MACHINE\..." form and the user-mode
// HKEY_LOCAL_MACHINE "SOFTWARE\..." form both map to one stored form "MACHINE\SOFTWARE\...".
#pragma once

#include <string>
#include <string_view>

#include "registry/nt_status.h"

namespace camdev {

// The stored form of the local-machine root; every stored key path starts with it.
inline constexpr std::string_view kMachineRoot = "MACHINE";
inline constexpr std::string_view kAbsolutePrefix = "\\Registry\\";
inline constexpr char kKeySeparator = '\\';
// Longest key name component and value name the store accepts (as the real registry).
inline constexpr std::size_t kMaxKeyComponent = 255;
inline constexpr std::size_t kMaxValueName = 16383;

// "\Registry\MACHINE\A\B" (root case-insensitive) -> "MACHINE\A\B". Paths outside
// \Registry\MACHINE give STATUS_OBJECT_NAME_NOT_FOUND, malformed ones STATUS_OBJECT_NAME_INVALID.
NTSTATUS StoredPathFromAbsolute(std::string_view absolutePath, std::string* stored);

// Appends a relative path "A\B" (may be empty) to a stored key path.
NTSTATUS StoredPathAppend(std::string_view storedKey, std::string_view relativePath, std::string* stored);

// True when a value name can be stored: no NUL, at most kMaxValueName bytes.
bool IsValidValueName(std::string_view name);

// Orders names without regard to ASCII case, the rule for key paths and value names.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

}  // namespace camdev
