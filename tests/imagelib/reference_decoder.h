// Plain bit-at-a-time tree-walking decoder of compressed frames, the yardstick for the table decoder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imagelib/tree_node.h"

namespace imagelib::testing {

struct ReferenceResult {
    std::uint32_t pixels = 0;         // pixels produced, in raster order
    bool error = true;                // the frame did not decode
    std::vector<std::uint8_t> image;  // width x height; only the first `pixels` are defined
};

// Decodes with the same byte-taking and end rules as the table decoder: a row's two raw
// samples are produced once every byte holding one of their bits is present (both at once
// when they straddle bytes), a code once its last bit is present.
ReferenceResult ReferenceDecodeMode9(const TreeNode* root, std::span<const std::uint8_t> data, unsigned width,
                                     unsigned height, bool stillMode);

}  // namespace imagelib::testing
