// Message boxes: the plain one and the application framework's, both shown through one
// replaceable sink. The default sink writes one line "caption: text" to standard error.
#pragma once

#include "user/module_types.h"

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr int IDOK = 1;

// A sink shows one message and returns when the user has dismissed it. It is called on the
// thread that shows the message, possibly on several threads at once.
using MessageSink = void (*)(void* context, const char* caption, const char* text, UINT type);

// Installs `sink` with its context for every later message of this process; null restores the
// default sink. A message already being shown finishes on the sink it started with.
void SetMessageSink(MessageSink sink, void* context);

// The owner window is not used (there are no windows); returns IDOK.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// The application's message box: the caption is the program's name; returns IDOK.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
