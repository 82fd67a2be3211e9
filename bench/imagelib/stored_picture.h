// Stored pictures as the camera library decodes them: the decoder input it builds and the still
// pipeline set up as it sets it up.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagelib/still_shell.h"

namespace imagelib::bench {

// Decoder input for stored picture bytes (data, 6-byte frame marker, 6 header bytes): the header
// bytes, the data, the header bytes again, 0x03 0xEF. Empty when there are fewer than 12 bytes.
std::vector<unsigned char> DecoderInput(const std::vector<std::uint8_t>& stored);
// Compression mode of stored picture bytes: 9 when the header's quality bit is set, else 0.
unsigned char StoredCompressMode(const std::vector<std::uint8_t>& stored);
// The still pipeline with the library's configuration and its default still colour values.
std::unique_ptr<CStillShell> LibraryStillShell();

}  // namespace imagelib::bench
