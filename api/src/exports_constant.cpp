// Exports this build keeps for callers of the full interface but does not support: no lock, no
// state, arguments not read, result 0.
#include "zvqm5053.h"

extern "C" int32_t ToyCam_DSC_SetColorParm(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

extern "C" int32_t ToyCam_DSC_GetColorParm(int32_t, int32_t*)
{
    return 0;
}

extern "C" int32_t ToyCam_GetErrorString(int32_t, char*)
{
    return 0;
}

extern "C" int32_t ToyCam_GetMirrorFlip(int32_t, int32_t*, int32_t*, int32_t*)
{
    return 0;
}

extern "C" int32_t ToyCam_SetMirrorFlip(int32_t, int32_t, int32_t)
{
    return 0;
}

extern "C" int32_t ToyCam_GetNightMode(int32_t*)
{
    return 0;
}

extern "C" int32_t ToyCam_SetNightMode(int32_t)
{
    return 0;
}
