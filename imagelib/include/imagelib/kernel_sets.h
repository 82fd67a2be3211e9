// Which per-pixel kernel sets (scalar reference, vector instruction sets) this machine can run.
#pragma once

#include <string>
#include <vector>

namespace imagelib {

// "scalar" first, then the vector instruction sets compiled in and supported here, best first.
std::vector<std::string> AvailableKernelSets();
// Name of the set new objects start with: CAMDEV_SCALAR_KERNELS (set to anything) or
// CAMDEV_SIMD=scalar force the scalar reference, CAMDEV_SIMD=<set> picks a set, else the best.
std::string DefaultKernelSet();

}  // namespace imagelib
