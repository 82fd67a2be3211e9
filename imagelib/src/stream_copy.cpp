// Non-temporal row copies (SSE2, part of every x86-64); elsewhere a plain copy.
#include "stream_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imagelib {

void StreamCopy(unsigned char* dst, const unsigned char* src, std::size_t n) {
#if defined(__SSE2__)
  // Up to the first 16-byte boundary of dst through the cache, then whole 16-byte blocks streamed.
  const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(dst) & 15)) & 15;
  if (head < n) {
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 16 <= n; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    std::memcpy(dst + i, src + i, n - i);
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

void StreamCopyDone() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace imagelib
