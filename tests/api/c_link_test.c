/* A C program built against zvqm5053.h alone: links with the library and calls what needs no camera. */
#include <stdio.h>
#include <string.h>

#include "zvqm5053.h"

/* Counts calls to the message sink; the run expects it to stay 0, meaning none of these calls
   shows a message. */
static int g_messages;

static void count_message(void* context, const char* caption, const char* text, uint32_t style)
{
    (void)context;
    (void)caption;
    (void)text;
    (void)style;
    ++g_messages;
}

/* On failure, prints the file, line and failed expression, then returns 1 from main. The
   do-while(0) makes it behave as one statement before its semicolon. */
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                                    \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

int main(void)
{
    int32_t width = 0, height = 0, bits = 0, count = 0, values[10];
    int32_t first = 7, second = 7;
    uint8_t defaults[112];

    /* Installed before any call, so any message shown later would be counted. */
    zvqm_set_message_sink(count_message, NULL);
    CHECK(ToyCam_MaxRes(&width, &height) == 1 && width == 640 && height == 480);
    CHECK(ToyCam_PC_GetResModeNum(&count) == 1 && count == 3);
    CHECK(ToyCam_PC_GetResModeInfo(1, &width, &height, &bits) == 1 && width == 320 && height == 240 && bits == 24);
    width = height = bits = -1;
    /* Index 5 is out of range: the call still returns 1, leaves width and height at -1, and
       reports 24 bits. */
    CHECK(ToyCam_PC_GetResModeInfo(5, &width, &height, &bits) == 1 && width == -1 && height == -1 && bits == 24);
    CHECK(ToyCam_DSC_SetColorParm(1, 2, 3, 4, 5, 6) == 0);
    CHECK(ToyCam_DSC_GetColorParm(0, NULL) == 0);
    CHECK(ToyCam_GetErrorString(0, NULL) == 0);
    CHECK(ToyCam_GetMirrorFlip(0, NULL, NULL, NULL) == 0);
    CHECK(ToyCam_SetMirrorFlip(0, 1, 1) == 0);
    CHECK(ToyCam_GetNightMode(NULL) == 0);
    CHECK(ToyCam_SetNightMode(1) == 0);
    /* No camera opened: device calls fail quietly, Close still succeeds. */
    memset(values, 0x5A, sizeof values);
    /* The 0x5A fill shows that the failed read writes nothing into the array. */
    CHECK(ToyCam_GetProperty(values) == 0 && values[0] == 0x5A5A5A5A);
    CHECK(ToyCam_GetColorDefault(defaults) == 0);
    /* The failed query leaves both outputs at their starting 7. */
    CHECK(ToyCam_GetFWVersion(&first, &second) == 0 && first == 7 && second == 7);
    /* This call succeeds with no camera, reporting 0. */
    CHECK(ToyCam_DSC_GetQualityInfo(&first) == 1 && first == 0);
    CHECK(ToyCam_Close() == 1);
    CHECK(g_messages == 0);
    puts("zvqm5053 C client: ok");
    return 0;
}
