// Host-side reading of stored pictures and clips: the frames inside an item's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace camera {

struct StoredFrame {
    std::span<const std::uint8_t> data;  // image data without marker and header
    std::array<std::uint8_t, 6> header{};
    bool compressed = false;  // the quality bit of the header's flag byte
};

// Each frame runs from a 64-byte boundary up to the marker and 6 header bytes that end it.
std::vector<StoredFrame> splitStoredItem(std::span<const std::uint8_t> bytes);

// Width and height of a picture type code (0 x 0 for a code the camera does not use).
void pictureSize(std::uint8_t type, int& width, int& height);

}  // namespace camera
