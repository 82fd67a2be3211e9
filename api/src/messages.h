// The library's own message texts and how it shows them.
#pragma once

#include "user/modules.h"

namespace zvqm {

inline constexpr const char* kResourceFileName = "rzvqm505.dll";
inline constexpr const char* kIoErrorCaption = "Dual Mode Camera (7351 VGA)";

// The library's own string table (the texts every build carries under its message numbers).
const StringTable& OwnStringTable();

// The I/O-error message: a plain message box without owner, our caption, information icon.
void ShowIoErrorMessage();
// Messages of the application's message box (OK button): open failed, no such picture, clip too large.
void ShowApplicationMessage(UINT number);

}  // namespace zvqm
