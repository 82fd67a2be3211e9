// The exposure thread's hand-over of one frame tail to the processing coordinator.
#pragma once

#include "kernel/types.h"

// Hands the 12-byte exposure record to the processing coordinator; returns 1.
int SendCommand_IICSensor_SIF(const UCHAR* command);
