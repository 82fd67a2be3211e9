// Key path forms of the kernel and user-mode calls, mapped onto the stored form.
#include "registry/registry_path.h"

#include <algorithm>

namespace camdev {
namespace {

// Only ASCII a-z are folded; every other byte is compared as it is.
char FoldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Sizes must match first; then the bytes are compared pairwise after folding.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

// Appends "\component" for every component of relativePath; empty components ("A\\B", a
// leading or trailing separator), over-long ones and NUL bytes make the path invalid.
NTSTATUS AppendComponents(std::string_view relativePath, std::string* stored)
{
    // Example: "A\B" finds a separator at 1, gives "A" and sets start to 2. The next find returns
    // npos, min turns it into 3, and "B" ends the loop with success. An empty path yields one
    // empty component and is invalid.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(relativePath.find(kKeySeparator, start), relativePath.size());
        const std::string_view component = relativePath.substr(start, end - start);
        if (component.empty() || component.size() > kMaxKeyComponent ||
            component.find('\0') != std::string_view::npos) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        stored->push_back(kKeySeparator);
        stored->append(component);
        if (end == relativePath.size()) return STATUS_SUCCESS;
        start = end + 1;
    }
}

}  // namespace

// Folds the same way as SameName, so names that SameName calls equal are never ordered before one
// another.
bool NameLess::operator()(std::string_view a, std::string_view b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return FoldCase(x) < FoldCase(y); });
}

// Example: "\registry\machine\Soft\X" gives "MACHINE\Soft\X". The root takes kMachineRoot's
// spelling, while the later components keep their own case.
NTSTATUS StoredPathFromAbsolute(std::string_view absolutePath, std::string* stored)
{
    if (absolutePath.size() < kAbsolutePrefix.size() ||
        !SameName(absolutePath.substr(0, kAbsolutePrefix.size()), kAbsolutePrefix)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    const std::string_view rest = absolutePath.substr(kAbsolutePrefix.size());
    // Without a separator, find returns npos and the whole rest is the root.
    const std::string_view root = rest.substr(0, rest.find(kKeySeparator));
    if (!SameName(root, kMachineRoot)) {
        // "\Registry\" alone is malformed; another root such as "\Registry\USER" is simply not
        // found.
        return root.empty() ? STATUS_OBJECT_NAME_INVALID : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::string result(kMachineRoot);
    // "\Registry\MACHINE\" passes an empty path to AppendComponents and is rejected; *stored is
    // written only on success.
    if (root.size() < rest.size()) {
        const NTSTATUS status = AppendComponents(rest.substr(root.size() + 1), &result);
        if (!NT_SUCCESS(status)) return status;
    }
    *stored = std::move(result);
    return STATUS_SUCCESS;
}

// storedKey is taken as it is; an empty relativePath yields the key itself.
NTSTATUS StoredPathAppend(std::string_view storedKey, std::string_view relativePath, std::string* stored)
{
    std::string result(storedKey);
    if (!relativePath.empty()) {
        const NTSTATUS status = AppendComponents(relativePath, &result);
        if (!NT_SUCCESS(status)) return status;
    }
    *stored = std::move(result);
    return STATUS_SUCCESS;
}

bool IsValidValueName(std::string_view name)
{
    // The empty name passes.
    return name.size() <= kMaxValueName && name.find('\0') == std::string_view::npos;
}

}  // namespace camdev
