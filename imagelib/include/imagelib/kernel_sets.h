// Which per-pixel kernel sets (scalar reference, vector instruction sets) this machine can run.
#pragma once

#include <string>
#include <vector>

namespace imagelib {

// "scalar" first, then the vector instruction sets compiled in and supported here, best first.
std::vector<std::string> AvailableKernelSets();
// Name of the set new objects start with (CAMDEV_SIMD=scalar forces the scalar reference).
std::string DefaultKernelSet();

}  // namespace imagelib
