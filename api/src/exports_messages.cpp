// The message sink export: lets a GUI show the library's messages itself.
#include "user/message_box.h"
#include "zvqm5053.h"

extern "C" void zvqm_set_message_sink(zvqm_message_sink sink, void* context)
{
    SetMessageSink(sink, context);
}
