// The processing coordinator: processing buffers and the exposure thread switch (the pipeline comes later).
#pragma once

#include "kernel/pool.h"
#include "kernel/types.h"

class CDeviceExtension;
class CPropertyProcess;

class FBPROC {
public:
    KERNEL_POOL_OBJECT

    FBPROC(CDeviceExtension* devExt, CPropertyProcess* properties) : devExt(devExt), properties(properties) {}
    ~FBPROC() { FreeBuffer(); }

    void InitColorObject() {}
    void DeleteColorObject() {}
    // The processing buffer of one raw image with its border; 1 on success.
    int AllocateBuffer(LONG width, LONG height);
    void FreeBuffer();
    void StopThreadAE() {}

    CDeviceExtension* devExt;
    CPropertyProcess* properties;
    UCHAR* processBuffer = nullptr;
    ULONG droppedFramesMode = 0;
    ULONG frameProcessed = 0;
};
