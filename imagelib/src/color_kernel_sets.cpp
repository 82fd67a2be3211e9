// Choice of the kernel set: scalar reference or a vector instruction set, by name or the best one.
#include <cstdlib>
#include <cstring>

#include "color_kernels.h"
#include "imagelib/kernel_sets.h"

namespace imagelib {

// Needs an exact name match. The scalar set is checked first, then the vector sets in order. A
// null name or no match gives nullptr.
const ColorKernelSet* FindColorKernels(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, ScalarColorKernels().name) == 0) return &ScalarColorKernels();
  for (const ColorKernelSet& set : VectorColorKernels())
    if (std::strcmp(name, set.name) == 0) return &set;
  return nullptr;
}

const ColorKernelSet& DefaultColorKernels() {
  // Chosen once, on the first call. A CAMDEV_SIMD value naming a known set wins. Otherwise, an
  // unset or unknown value picks the first vector set, or scalar when there is none. Later changes
  // to the variable are ignored.
  static const ColorKernelSet* chosen = [] {
    if (const ColorKernelSet* forced = FindColorKernels(std::getenv("CAMDEV_SIMD"))) return forced;
    const auto& vectors = VectorColorKernels();
    return vectors.empty() ? &ScalarColorKernels() : &vectors.front();
  }();
  return *chosen;
}

// The scalar name comes first, then the vector set names in their listed order.
std::vector<std::string> AvailableKernelSets() {
  std::vector<std::string> names{ScalarColorKernels().name};
  for (const ColorKernelSet& set : VectorColorKernels()) names.emplace_back(set.name);
  return names;
}

std::string DefaultKernelSet() { return DefaultColorKernels().name; }

}  // namespace imagelib
