// Internal: the points where the request entry reaches the device objects.
#pragma once

#include "kernel/stream_class.h"

// The power request's effects on the USB device: waking from D3, and entering D3 from `oldState`.
void PowerReturnFromD3();
void PowerEnterD3(DEVICE_POWER_STATE oldState);
// Master-clock indication: tells the USB device whether the stream has a clock.
void IndicateMasterClockToDevice(bool hasClock);
// Unload's release of the still-image device, the device context and the colour defaults.
void UnloadDeviceObjects();
