/* Camera API library zvqm5053: the dual-mode camera's stored pictures, live images and settings.
 *
 * Usable from C and C++. Every function returns a 32-bit integer: 1 for success and 0 for
 * failure unless its comment says otherwise. The library keeps one state per process and runs
 * every function (except those that only return 0) under one lock, so calls from several threads
 * run one at a time. The Windows build of this library used the stdcall calling convention; on
 * Linux every function uses the platform's ordinary C calling convention.
 *
 * Calling order: ToyCam_Init, ToyCam_Open, ToyCam_DualMode; then in PC-camera mode (0)
 * ToyCam_PC_ReadImage repeatedly; in still-camera mode ToyCam_DSC_GetPicNum, and for each index
 * ToyCam_DSC_GetPicInfo followed by ToyCam_DSC_ReadImage (once for a picture, until *more is 0
 * for a clip); ToyCam_Close at the end.
 *
 * Images are 24 bits per pixel in the byte order blue, green, red, rows bottom-up, no padding.
 *
 * Every function may be called at any time: one that needs the camera fails (0) before
 * ToyCam_Init and after ToyCam_Close without changing anything, and a null pointer where a buffer
 * is needed makes it fail the same way (a null out-value pointer is simply not written).
 */
#ifndef ZVQM5053_H
#define ZVQM5053_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- library state and device access --- */

/* Asks the driver for its still-image device and opens it (three attempts, about 4 s at most;
 * never more than 5 s, also against a driver host that has stopped answering).
 * 1 when the device is open (or already was); 0 after showing "Failed to open camera !". */
int32_t ToyCam_Init(void);
/* Sets the driver's stream up: 0 = 640 x 480, 1 = 320 x 240, 2 = 160 x 120. */
int32_t ToyCam_Open(int32_t resolution);
/* Closes the device and frees the picture resources; always 1. */
int32_t ToyCam_Close(void);
/* Writes 640 and 480; always 1. */
int32_t ToyCam_MaxRes(int32_t* width, int32_t* height);

/* --- modes, live images, stored pictures --- */

/* 0 = PC camera (starts the live stream), other = still camera (writes the camera's two mode
 * status values: byte 1 of its answer, and byte 2 scaled to 0-9). */
int32_t ToyCam_DualMode(int32_t mode, int32_t* firstStatus, int32_t* secondStatus);
/* One live image of the opened size (width x height x 3 bytes), PC-camera mode only. */
int32_t ToyCam_PC_ReadImage(uint8_t* buffer);
int32_t ToyCam_DSC_GetPicNum(int32_t* count);
/* Selects stored item `index` (0-based): its decoded size in bytes and whether it is a clip. */
int32_t ToyCam_DSC_GetPicInfo(int32_t index, int32_t* byteSize, int32_t* isClip);
/* The decoded picture, or a clip's next frame; *more is 1 while further frames remain (not
 * written for a single picture). */
int32_t ToyCam_DSC_ReadImage(int32_t index, uint8_t* buffer, int32_t* more);
int32_t ToyCam_DSC_EraseAll(void);

/* --- picture enlargement (3 bytes a pixel; rows stay in the order they are in) --- */

/* 320 x 240 at the buffer's start to 640 x 480 in place (room for 921600 bytes); always 1. */
int32_t ToyCam_DSC_QVGAtoVGA(uint8_t* buffer);
/* 640 x 480 at the buffer's start to 1280 x 960 in place (room for 3686400 bytes); always 1. */
int32_t ToyCam_DSC_VGAtoSXGA(uint8_t* buffer);
/* 640 x 480 at the buffer's start to 800 x 600 in place (room for 1440000 bytes); needs
 * ToyCam_DualMode first (0 before it, the buffer untouched). */
int32_t ToyCam_DSC_VGAtoSVGA(uint8_t* buffer);
/* Not supported: they read no argument, change nothing and return 0. */
int32_t ToyCam_DSC_CIFtoVGA(uint8_t* buffer);
int32_t ToyCam_DSC_SXGAtoUXGA(uint8_t* buffer);

/* --- properties, colour defaults, firmware, modes --- */

/* 1 when the last decoded picture was stored raw, 0 when compressed (or none yet); always 1. */
int32_t ToyCam_DSC_GetQualityInfo(int32_t* quality);
/* Ten properties in this order: brightness (120 = neutral), contrast, hue, saturation,
 * sharpness, gamma, white-balance value, white-balance mode (non-zero = automatic), exposure
 * time unit, exposure balance; each 0-65535. */
int32_t ToyCam_GetProperty(int32_t values[10]);
/* Each value must lie in the range the driver announces (ToyCam_GetColorDefault: brightness,
 * contrast, hue, saturation, sharpness, gamma, white balance, flicker, exposure; the
 * white-balance mode 0-65535): otherwise 0, and nothing is sent or stored. */
int32_t ToyCam_SetProperty(const int32_t values[10]);
/* The driver's colour defaults: 28 values of 32 bits (112 bytes). */
int32_t ToyCam_GetColorDefault(uint8_t buffer[112]);
/* Needs ToyCam_DualMode first; this build reports 0 and 3. */
int32_t ToyCam_GetFWVersion(int32_t* first, int32_t* second);
/* Live-video mode 0, 1, 2 = 640 x 480, 320 x 240, 160 x 120, 24 bits; always 1 (other modes
 * leave width and height unwritten). */
int32_t ToyCam_PC_GetResModeInfo(int32_t mode, int32_t* width, int32_t* height, int32_t* bitsPerPixel);
/* Writes 3; always 1. */
int32_t ToyCam_PC_GetResModeNum(int32_t* count);

/* Not supported by this build: they read no argument, change nothing and return 0. */
int32_t ToyCam_DSC_SetColorParm(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
int32_t ToyCam_DSC_GetColorParm(int32_t a, int32_t* b);
int32_t ToyCam_GetErrorString(int32_t code, char* text);
int32_t ToyCam_GetMirrorFlip(int32_t a, int32_t* mirror, int32_t* flip, int32_t* d);
int32_t ToyCam_SetMirrorFlip(int32_t a, int32_t mirror, int32_t flip);
int32_t ToyCam_GetNightMode(int32_t* nightMode);
int32_t ToyCam_SetNightMode(int32_t nightMode);

/* --- messages (an addition of the Linux build, with its own prefix zvqm_) ---
 *
 * The library tells the user about failures with messages ("Failed to open camera !" ...),
 * whose texts a resource file "rzvqm505.dll" beside the library may replace (format: first line
 * "ZVQM-STRINGS 1", then lines "<number> <text>"). By default a message is one line
 * "caption: text" on standard error. A GUI installs its own sink, which is called on the thread
 * that shows the message (the library's own watch thread for the I/O-error message), possibly
 * while the library lock is held: the sink must not call back into the library, and the library
 * waits until it returns. `style` is the Windows message-box style (0x40: information icon).
 * A null sink restores the default. */
typedef void (*zvqm_message_sink)(void* context, const char* caption, const char* text, uint32_t style);
void zvqm_set_message_sink(zvqm_message_sink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif /* ZVQM5053_H */
