// Fast-phase kernels of the mode-9 decoder: eight pixels from one lookup entry.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imagelib/huffman_code_book.h"

namespace imagelib::kernels {

// Both write out[0 ... 7] for the entry's eight symbol slots, each pixel from the one two
// columns to its left (out[-2], out[-1] for the first two). Slots past the pending count hold
// symbol 0; the pixels written for them are overwritten by the following symbols.

// The pixel rule, one symbol after the other.
inline void WriteEightScalar(std::uint8_t* out, const std::uint8_t* symbols, const std::uint8_t* /*maps*/)
{
    const std::uint8_t q0 = PixelFromSymbol(out[-2], symbols[0]);
    const std::uint8_t q1 = PixelFromSymbol(out[-1], symbols[1]);
    const std::uint8_t q2 = PixelFromSymbol(q0, symbols[2]);
    const std::uint8_t q3 = PixelFromSymbol(q1, symbols[3]);
    const std::uint8_t q4 = PixelFromSymbol(q2, symbols[4]);
    const std::uint8_t q5 = PixelFromSymbol(q3, symbols[5]);
    const std::uint8_t q6 = PixelFromSymbol(q4, symbols[6]);
    const std::uint8_t q7 = PixelFromSymbol(q5, symbols[7]);
    out[0] = q0;
    out[1] = q1;
    out[2] = q2;
    out[3] = q3;
    out[4] = q4;
    out[5] = q5;
    out[6] = q6;
    out[7] = q7;
}

#if defined(__SSE2__)
inline constexpr bool kHaveSimd = true;

// All eight pixels at once from the entry's composed maps (A signed, L, H; 8 bytes each):
// pixel j = clamp(start + A[j], L[j], H[j]), start = out[-2] for even j, out[-1] for odd j.
inline void WriteEightSimd(std::uint8_t* out, const std::uint8_t* /*symbols*/, const std::uint8_t* maps)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i addBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(maps));
    const __m128i add = _mm_srai_epi16(_mm_unpacklo_epi8(addBytes, addBytes), 8);
    const __m128i low = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(maps + 8)), zero);
    const __m128i high = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(maps + 16)), zero);
    const __m128i start = _mm_set1_epi32(out[-2] | out[-1] << 16);
    const __m128i pixels = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(start, add), low), high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pixels, pixels));
}
#else
inline constexpr bool kHaveSimd = false;

inline void WriteEightSimd(std::uint8_t* out, const std::uint8_t* symbols, const std::uint8_t* maps)
{
    WriteEightScalar(out, symbols, maps);
}
#endif

}  // namespace imagelib::kernels
