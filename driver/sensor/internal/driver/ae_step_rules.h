// Per-frame rules of the exposure step: the settle gate and the black-level value for an exposure index.
#pragma once

#include "driver/ae_records.h"
#include "driver/dac.h"
#include "kernel/types.h"

// Frames an exposure step waits for the header to confirm the last change.
constexpr UCHAR kAeSettleFrames = 5;

// True when a step may run on this frame: nothing pending, or the frame header's AE_FLAG and
// AG_FLAG confirm the pending exposure and gain changes, or the fifth frame without them. Clears
// the six change flags when it lets the step run; counts waited frames in `waitCounter`.
bool AeSettleGate(tagAEOutput& output, UCHAR& waitCounter, UCHAR aeFlag, UCHAR agFlag);

// The table's black-level value for exposure index k; a nonzero multiple of 8 is lowered by one.
UCHAR AeBlackLevel(const CDac& dac, UCHAR k);
