// One live picture as camweb serves it: the JPEG every viewer gets, and the driver's image for
// snapshots.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace camweb {

struct LiveFrame {
    std::uint64_t sequence = 0;  // 1, 2, ... in the order frames were published
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> jpeg;
    std::vector<std::uint8_t> bgrBottomUp;           // as the driver delivered it
    std::chrono::steady_clock::time_point readTime;  // when the driver's read returned it
};

}  // namespace camweb
