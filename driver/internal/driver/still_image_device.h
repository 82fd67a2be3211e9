// The still-image device: open state of its client and its data buffer (its requests come later).
#pragma once

#include "kernel/io.h"
#include "kernel/pool.h"

class CDeviceExtension;

constexpr ULONG kStillImageDataBytes = 0x1000;

class StillImageDevice {
public:
    KERNEL_POOL_OBJECT

    StillImageDevice(DRIVER_OBJECT* driverObject, CDeviceExtension* devExt);
    ~StillImageDevice();

    // False when the data buffer could not be allocated.
    bool IsValid() const { return data != nullptr; }

    DRIVER_OBJECT* driverObject;
    CDeviceExtension* devExt;
    UCHAR* data;
    // Read at dispatch level by the completion routines (StillImageClientOpen) beside the still
    // handlers' writes on the worker: every access goes through std::atomic_ref.
    ULONG openFlag = 0;
    ULONG closeFlag = 0;
    ULONG resolutionIndex = 0;
};

// True while a still-image client has the still-image device open.
bool StillImageClientOpen();
