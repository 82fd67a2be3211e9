// Message texts by number: from a resource-only module loaded as data, else from our own module.
#pragma once

#include "user/module_types.h"

namespace zvqm {

// Touched only under the library lock (loaded by ToyCam_Init, read by the message display).
class CResourceText {
public:
    CResourceText() = default;
    virtual ~CResourceText();
    CResourceText(const CResourceText&) = delete;
    CResourceText& operator=(const CResourceText&) = delete;

    // Loads `resourceFile` as data (see the .cpp for the fall-back name); ownModule null means
    // the program's main module. True when a resource module is loaded.
    bool Load(const char* resourceFile, HINSTANCE ownModule);
    // Copies text `number` into buffer (at most size - 1 characters); returns the characters
    // copied, 0 when neither module has it and no default was given.
    int LookUp(UINT number, char* buffer, int size, const char* defaultText = nullptr) const;
    void Unload();

private:
    HMODULE resourceModule_ = nullptr;
    HINSTANCE ownModule_ = nullptr;
};

}  // namespace zvqm
