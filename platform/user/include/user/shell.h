// The shell calls the API library needs: the system folder its help pages live under, and
// opening a document with the desktop's handler.
#pragma once

#include "user/module_types.h"

inline constexpr int SW_SHOWNORMAL = 1;

// The folder of the system's help pages: $CAMDEV_WINDOWS_DIR when set, else /usr/share/camdev.
// Returns the length written (without the terminator), or the size needed when `size` is too
// small (nothing is written then).
UINT GetWindowsDirectoryA(char* buffer, UINT size);

// Only the verb "open" is served: the file (a path or a file:// address) is handed to xdg-open
// when it is on the PATH, without waiting for it; otherwise the address is printed on standard
// error for the user to open. Returns a value above 32 on success, as the platform's does.
HINSTANCE ShellExecuteA(HWND window, const char* verb, const char* file, const char* parameters, const char* directory,
                        int show);
