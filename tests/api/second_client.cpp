// A second program using the library while another one downloads: prints what its calls return.
#include <cstdio>

#include "zvqm5053.h"

namespace {

void Print(void*, const char*, const char* text, uint32_t)
{
    std::printf("message: %s\n", text);
}

}  // namespace

int main()
{
    zvqm_set_message_sink(Print, nullptr);
    const int32_t init = ToyCam_Init();
    std::printf("init: %d\n", init);
    if (init == 1) std::printf("open: %d\n", ToyCam_Open(0));
    ToyCam_Close();
    std::fflush(stdout);
    return 0;
}
