// The property sets the capture device and its stream announce: items, ranges and defaults.
#pragma once

#include "driver/port_contract.h"
#include "kernel/ks.h"

// Registered in the order custom, VideoProcAmp, CameraControl, VideoControl.
constexpr int kDevicePropertySets = 4;
extern const KSPROPERTY_SET DevicePropertySetsTable[kDevicePropertySets];
constexpr int kStreamPropertySets = 2;
extern const KSPROPERTY_SET VideoStreamPropertySetsTable[kStreamPropertySets];
