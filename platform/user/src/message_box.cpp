// Message display through a replaceable sink.
#include "user/message_box.h"

#include <errno.h>

#include <cstdio>
#include <mutex>

namespace {

void StandardErrorSink(void*, const char* caption, const char* text, UINT)
{
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
}

// Guarded by g_sinkMutex; a message copies both out and calls the sink without the lock, so a
// sink may take its time (or show another message).
std::mutex g_sinkMutex;
MessageSink g_sink = StandardErrorSink;
void* g_sinkContext = nullptr;

void Show(const char* caption, const char* text, UINT type)
{
    MessageSink sink;
    void* context;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
        context = g_sinkContext;
    }
    sink(context, caption, text, type);
}

}  // namespace

void SetMessageSink(MessageSink sink, void* context)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = sink != nullptr ? sink : StandardErrorSink;
    g_sinkContext = sink != nullptr ? context : nullptr;
}

int MessageBoxA(HWND, const char* text, const char* caption, UINT type)
{
    Show(caption, text, type);
    return IDOK;
}

int AfxMessageBox(const char* text, UINT type, UINT)
{
    Show(program_invocation_short_name, text, type);
    return IDOK;
}
