// Driver-wide setting defaults read from the "\COLOR" key once per device start, and the colour default table.
#pragma once

#include "kernel/types.h"

extern LONG CompressionQuality;
extern LONG Saturation;
extern LONG Hue;
extern LONG Sharpness;
extern LONG Gamma;
extern LONG Flicker;
extern LONG Brightness;
extern LONG Contrast;
extern LONG Exposure;
extern LONG Mirror;
extern LONG Flip;
extern LONG NightMode;
extern LONG SecondBrightness;
extern LONG SecondContrast;
extern LONG ExpandImageMode;
extern LONG WhiteBalance;
extern LONG FirstBrightness;
extern LONG FirstContrast;
extern ULONG g_bReadKeyDefault;

// The colour default table handed to still-image clients (still_device::kColorDefaultBytes): its
// size, then (minimum, maximum, default) for brightness, contrast, hue, saturation, sharpness,
// gamma, white balance, flicker and exposure.
extern LONG* ColorDefaultObject;

void ReadKeyParameter_Default();
// After a read of "\COLOR": a default outside its setting's range goes back to its initial value,
// with a log line.
void KeepSettingDefaultsInRange();
void InitializeColorObject_Default();
// Unload: frees the table and forgets that "\COLOR" was read.
void ReleaseColorObject_Default();
