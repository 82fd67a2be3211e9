// JPEG encoding of live frames (24-bit BGR, bottom row first, as the driver delivers them).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace camweb {

// Thread-bound: one encoder per thread that encodes.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes `bgrBottomUp` (width x height x 3 bytes) into `jpeg`; false when the sizes do not
    // match or the encoder fails.
    bool Encode(std::span<const std::uint8_t> bgrBottomUp, int width, int height, int quality,
                std::vector<std::uint8_t>& jpeg);

private:
    void* handle_ = nullptr;  // tjhandle
};

}  // namespace camweb
