// The camera's frame encoding step (mode 9 through a pluggable encoder, mode 0 as plain samples) and its check by decoding.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "camera/mosaic.h"

namespace camera {

struct CodedFrame {
    std::vector<std::uint8_t> data;
    // The mosaic a correct decoder rebuilds from `data` (mode 9 is lossy).
    Mosaic decoded;
    bool compressed = false;
};

// Encodes a mosaic in mode 9; false when it cannot.
using Mode9Encoder = std::function<bool(const Mosaic& in, CodedFrame& out)>;

// The encoder of the image library.
Mode9Encoder imageLibraryEncoder();

// Mode 9 when `compressed` and an encoder is there, otherwise mode 0.
bool encodeFrame(const Mosaic& mosaic, bool compressed, const Mode9Encoder& encoder, CodedFrame& out);

// Decodes frame data with the image library's decompressor; false when it reports an error.
bool decodeFrame(std::span<const std::uint8_t> data, bool compressed, Mosaic& out);

// The 6 header bytes: byte 0 sequence, byte 1 flags, AEW_Y / 128 and AE_Y / 512 little-endian.
std::array<std::uint8_t, 6> buildHeader(std::uint8_t sequence, std::uint8_t flags, std::uint32_t aewY,
                                        std::uint32_t aeY);

}  // namespace camera
