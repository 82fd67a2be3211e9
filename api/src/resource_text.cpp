// Message texts by number.
#include "resource_text.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "user/modules.h"

namespace zvqm {

CResourceText::~CResourceText()
{
    Unload();
}

bool CResourceText::Load(const char* resourceFile, HINSTANCE ownModule)
{
    Unload();
    ownModule_ = ownModule != nullptr ? ownModule : GetModuleHandleA(nullptr);
    resourceModule_ = LoadLibraryExA(resourceFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // The named file wins; a name derived from our own module's file is tried only when it cannot
    // be loaded.
    if (resourceModule_ != nullptr) return true;

    // A resource module named after our own file with ".dll" in place of its extension.
    char ownPath[4096];
    if (GetModuleFileNameA(ownModule_, ownPath, sizeof ownPath) == 0) return false;
    // Only the part after the last '/' is kept; a path without one is used whole.
    const std::string ownName = std::strrchr(ownPath, '/') ? std::strrchr(ownPath, '/') + 1 : ownPath;
    // The name up to its last dot plus ".dll": "cam.exe" gives "cam.dll", and a name with no dot,
    // "cam", also gives "cam.dll".
    std::string candidate = ownName.substr(0, ownName.rfind('.')) + ".dll";
    // When our own file already ends in ".dll" in any case, the candidate is our own file, which
    // is not loaded as a resource module.
    if (strcasecmp(candidate.c_str(), ownName.c_str()) == 0) return false;
    resourceModule_ = LoadLibraryExA(candidate.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return resourceModule_ != nullptr;
}

int CResourceText::LookUp(UINT number, char* buffer, int size, const char* defaultText) const
{
    if (buffer == nullptr || size <= 0) return 0;
    // Search order is resource module, then own module, then default text; LoadStringA returns 0
    // when a module lacks the number.
    if (resourceModule_ != nullptr) {
        if (const int copied = LoadStringA(resourceModule_, number, buffer, size); copied > 0) return copied;
    }
    if (const int copied = LoadStringA(ownModule_, number, buffer, size); copied > 0) return copied;
    if (defaultText == nullptr) return 0;
    // Truncated to leave room for the terminator: size 4 with "abcdef" copies "abc" and returns 3.
    const std::size_t count = std::min(std::strlen(defaultText), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, defaultText, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

void CResourceText::Unload()
{
    if (resourceModule_ != nullptr) FreeLibrary(resourceModule_);
    resourceModule_ = nullptr;
    ownModule_ = nullptr;
}

}  // namespace zvqm
