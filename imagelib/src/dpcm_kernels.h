// Fast-phase kernels of the mode-9 decoder: eight pixels from one lookup entry's symbol slots.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imagelib/huffman_code_book.h"

namespace imagelib::kernels {

// Writes out[0 ... 7] from the eight symbol slots, each pixel from the one two columns to its
// left (out[-2], out[-1] for the first two). Slots past the pending count hold symbol 0.
inline void WriteEightScalar(std::uint8_t* out, const std::uint8_t* symbols)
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

// Every symbol maps x to clamp(x + A, L, H) (escape: A = 0, L = H = value; difference s:
// A = s, L = 0, H = 255), and such maps compose into the same form. Composing each lane with
// the lanes 2, 4 and 6 to its left (two doubling steps) gives every pixel straight from
// out[-2] or out[-1], so the pixels of one lookup no longer wait on one another.
namespace detail {

template <int kLaneShift>
inline void ComposeWithLanesLeft(__m128i& a, __m128i& l, __m128i& h)
{
    constexpr int kBytes = 2 * kLaneShift;
    // Lanes shifted in from outside are the identity map (A = 0, L = 0, H = 255).
    const __m128i earlierA = _mm_slli_si128(a, kBytes);
    const __m128i earlierL = _mm_slli_si128(l, kBytes);
    const __m128i earlierH =
        _mm_or_si128(_mm_slli_si128(h, kBytes), _mm_srli_si128(_mm_set1_epi16(255), 16 - kBytes));
    const __m128i lowAfter = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(earlierL, a), l), h);
    const __m128i highAfter = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(earlierH, a), l), h);
    a = _mm_add_epi16(earlierA, a);
    l = lowAfter;
    h = highAfter;
}

}  // namespace detail

inline void WriteEightSimd(std::uint8_t* out, const std::uint8_t* symbols)
{
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(symbols));
    const __m128i s = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
    const __m128i escape = _mm_cmpgt_epi16(s, _mm_set1_epi16(kEscapeFirst - 1));
    const __m128i escapeValue = _mm_slli_epi16(_mm_sub_epi16(s, _mm_set1_epi16(kEscapeFirst)), 3);
    static_assert(kEscapeStep == 1 << 3);
    __m128i a = _mm_andnot_si128(escape, s);
    __m128i l = _mm_and_si128(escape, escapeValue);
    __m128i h = _mm_or_si128(l, _mm_andnot_si128(escape, _mm_set1_epi16(255)));
    detail::ComposeWithLanesLeft<2>(a, l, h);
    detail::ComposeWithLanesLeft<4>(a, l, h);
    const __m128i start = _mm_set1_epi32(out[-2] | out[-1] << 16);
    const __m128i pixels = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(start, a), l), h);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pixels, pixels));
}
#else
inline constexpr bool kHaveSimd = false;

inline void WriteEightSimd(std::uint8_t* out, const std::uint8_t* symbols) { WriteEightScalar(out, symbols); }
#endif

}  // namespace imagelib::kernels
