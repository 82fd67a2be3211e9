// Decoding downloaded picture or clip-frame data with the still-picture pipeline.
#pragma once

#include "user/module_types.h"

namespace zvqm {

// The stored-picture frame marker in front of a frame's 6 header bytes.
inline constexpr BYTE kFrameMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
inline constexpr DWORD kTrailerBytes = 12;  // marker and header at the end of each frame

// Decodes `n` bytes at the compressed-data area of the work buffer (ending in marker and
// header) into `image`. False only when the pipeline refuses the compression mode; data too
// short to hold its trailer yields a black image.
bool DecodeStoredData(DWORD n, BYTE* image);

}  // namespace zvqm
