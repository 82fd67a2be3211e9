// The frame reader: picture numbering and the reported frame interval (capture reads come later).
#pragma once

#include "kernel/pool.h"
#include "kernel/types.h"

class CDeviceExtension;
class CPropertyProcess;

constexpr LONGLONG kDefaultFrameInterval = 666666;  // 15 frames per second, 100-ns units

class APS {
public:
    KERNEL_POOL_OBJECT

    APS(CDeviceExtension* devExt, ULONG streams, CPropertyProcess* properties)
        : devExt(devExt), streams(streams), properties(properties) {}

    // The frame interval reported for the stream.
    LONGLONG GetAft() const { return frameInterval; }
    // Restarts the picture numbering of the capture requests.
    void RestartNumbering(LONGLONG startTime) {
        restartNumbering = 1;
        streamStartTime = startTime;
        lastPictureNumber = 0;
        dropTotal = 0;
    }

    CDeviceExtension* devExt;
    ULONG streams;
    CPropertyProcess* properties;
    LONGLONG frameInterval = kDefaultFrameInterval;
    ULONG restartNumbering = 0;
    LONGLONG streamStartTime = 0;
    LONGLONG lastPictureNumber = 0;
    LONGLONG dropTotal = 0;
    ULONG droppedFramesFlag = 0;
};
