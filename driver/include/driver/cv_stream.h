// The video stream descriptor: stream count and the master clock of the open stream (formats come later).
#pragma once

#include "kernel/pool.h"
#include "kernel/types.h"

class CDeviceExtension;

class CCVStream {
public:
    KERNEL_POOL_OBJECT

    explicit CCVStream(CDeviceExtension* devExt) : devExt(devExt) {}

    static ULONG GetNumberOfStream() { return 1; }
    // The stream descriptor announced to the stream class; its stream information comes with the formats.
    ULONG GetStreamDescriptorSize() const { return 0; }

    CDeviceExtension* devExt;
    HANDLE masterClockHandle = nullptr;  // the open stream's clock, null without one
};
