// Per-thread interrupt-request level: code asks it to refuse work that may not run at dispatch level.
#pragma once

#include "kernel/types.h"

KIRQL KeGetCurrentIrql();
// Raising below the current level or lowering above it is a caller bug and aborts.
void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql);
void KeLowerIrql(KIRQL newIrql);
