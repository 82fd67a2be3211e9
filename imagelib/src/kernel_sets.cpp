// Choice of the kernel set: scalar reference or a vector instruction set, by name or the best one.
#include <cstdlib>
#include <cstring>

#include "pixel_kernels.h"
#include "imagelib/kernel_sets.h"

namespace imagelib {

// A null name finds nothing. The scalar set is checked first, then the vector sets in order, and
// the first exact match wins.
const PixelKernelSet* FindKernels(const char* name)
{
    if (name == nullptr) return nullptr;
    if (std::strcmp(name, ScalarKernels().name) == 0) return &ScalarKernels();
    for (const PixelKernelSet& set : VectorKernels())
        if (std::strcmp(name, set.name) == 0) return &set;
    return nullptr;
}

const PixelKernelSet& DefaultKernels()
{
    // Chosen once, on the first call. An environment variable that names a known set wins, and an
    // unknown value is ignored. Otherwise the first vector set is used, or the scalar set when
    // there is none.
    static const PixelKernelSet* chosen = [] {
        if (const PixelKernelSet* forced = FindKernels(std::getenv(kKernelSetVariable))) return forced;
        const auto& vectors = VectorKernels();
        return vectors.empty() ? &ScalarKernels() : &vectors.front();
    }();
    return *chosen;
}

std::vector<std::string> AvailableKernelSets()
{
    // The scalar set comes first, then the vector sets in their own order.
    std::vector<std::string> names{ScalarKernels().name};
    for (const PixelKernelSet& set : VectorKernels()) names.emplace_back(set.name);
    return names;
}

std::string DefaultKernelSet()
{
    return DefaultKernels().name;
}

std::string DecoderPixelsOf(const std::string& set)
{
    const PixelKernelSet* found = FindKernels(set.c_str());
    // An unknown set gives an empty string. Any decoder setting other than kAvx is reported as
    // scalar.
    if (found == nullptr) return {};
    return found->decoderPixels == DecoderPixels::kAvx ? "AVX" : "scalar";
}

}  // namespace imagelib
