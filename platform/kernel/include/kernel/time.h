// System time and tick count in 100-ns units (monotonic), and delays of the calling thread.
#pragma once

#include "kernel/ntstatus.h"
#include "kernel/types.h"

void KeQuerySystemTime(LARGE_INTEGER* currentTime);
void KeQueryTickCount(LARGE_INTEGER* tickCount);
// 100-ns units per tick.
ULONG KeQueryTimeIncrement();

// interval: negative = relative 100-ns delay, positive = absolute system time.
// Refused with STATUS_INVALID_DEVICE_STATE at dispatch level.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, const LARGE_INTEGER* interval);
