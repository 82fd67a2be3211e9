// Records passed between the exposure calculation, the camera-control object and the coordinator.
#pragma once

#include "kernel/types.h"

// Controller-side exposure values (current and previous copies are kept).
struct tagAEAsicRecord {
    USHORT reserved0;          // 4, not used
    USHORT reserved1;          // 3, not used
    UCHAR compressOn;          // copy of CompressOn
    UCHAR masterClockDivider;  // copy of MasterClockDivider
};

// Sensor-side exposure values (current and previous copies are kept).
struct tagAESensorRecord {
    UCHAR MCK_Size;
    SHORT Ny;
    LONG Ne;  // pixel clocks
    USHORT LinePerFrm;
    UCHAR dac;        // black-level value
    UCHAR reserved0;  // 1, not used
    ULONG gainMode;   // 9, never changed; compared as a gain change
    ULONG reserved1[4];
    LONG GlobalGain;  // 0-255
};

struct tagAEInput {
    UCHAR* tail;    // the 12-byte frame tail from the receiving side
    UCHAR* header;  // the frame header, tail + 6
    UCHAR unused[16];
    LONG baseDivider;     // MCK_Size of the last format setup; the fast regime never goes below it
    LONG currentDivider;  // recorded only
    UCHAR flags[2];       // always 0
};

struct tagAEOutput {
    tagAEAsicRecord* asicCurrent;
    tagAEAsicRecord* asicPrevious;
    tagAESensorRecord* sensorCurrent;
    tagAESensorRecord* sensorPrevious;
    UCHAR changed;  // some register value differs from what was last written
    UCHAR reserved;
    UCHAR nyChanged;
    UCHAR neChanged;
    UCHAR linePerFrmChanged;
    UCHAR gainChanged;
    UCHAR mckSizeChanged;
    UCHAR dacChanged;
};

struct tagAETestReport {
    ULONG yCombined;
    ULONG aeY;
    ULONG aewY;
    UCHAR dacIndex;
    ULONG globalGain;
    double adjustRatio;
    double currGS_Mul_ExpTimeUnit;
    double gsUpdate_Mul_ExpTimeUnit;
    USHORT MCK_Size;
    LONG Ne;
    ULONG LinePerFrm;
    LONG Ny;
};
