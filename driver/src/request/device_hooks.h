// Internal: the points where the request entry reaches the device objects.
#pragma once

#include "kernel/stream_class.h"

// Master-clock indication: tells the USB device whether the stream has a clock.
void IndicateMasterClockToDevice(bool hasClock);
// Unload's release of the still-image device, the device context and the colour defaults.
void UnloadDeviceObjects();
