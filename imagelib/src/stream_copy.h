// Copies of finished output rows past the caches.
#pragma once

#include <cstddef>

namespace imagelib {

// Copies n bytes from src to dst with non-temporal stores where dst allows them: a whole output
// image (VGA: 900 KiB) written through the caches would push the decoder's tables and the raw
// image out of the second-level cache before the next frame. Call StreamCopyDone() after the
// last copy of a frame.
void StreamCopy(unsigned char* dst, const unsigned char* src, std::size_t n);
void StreamCopyDone();

}  // namespace imagelib
