// Which kernel sets (scalar reference, vector instruction sets) this machine can run. A set
// holds the colour paths' and defect detection's row kernels and the frame decoder's pixel writer.
#pragma once

#include <string>
#include <vector>

namespace imagelib {

// Names a set in the environment; "scalar" puts every kernel, the decoder's included, on the
// scalar reference. An unknown name is ignored.
inline constexpr const char* kKernelSetVariable = "CAMDEV_SIMD";

// "scalar" first, then the vector instruction sets compiled in and supported here, best first.
std::vector<std::string> AvailableKernelSets();
// Name of the set new objects start with: the one CAMDEV_SIMD names, else the best.
std::string DefaultKernelSet();
// The frame decoder's pixel writer in a set: "AVX" or "scalar"; empty for an unknown set.
std::string DecoderPixelsOf(const std::string& set);

}  // namespace imagelib
