// Pixel writers of the mode-9 decoder: the pending symbols of one lookup entry into a row.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "composed_lookup.h"
#include "imagelib/huffman_code_book.h"

namespace imagelib::kernels {

// Both write the `count` pixels of the outcome at `offset` (ComposedLookup) at out[0 ...], each
// from the pixel two columns to its left (out[-2], out[-1] for the first two), and are told where
// each row starts.

// The pixel rule, one symbol after the other: exactly the entry's `count` pixels.
class ScalarPixels {
public:
    explicit ScalarPixels(const ComposedLookup& lookup) : m_lookup(lookup) {}

    void StartRow(const std::uint8_t* /*row*/) {}

    void Write(std::uint8_t* out, std::size_t offset, unsigned count) const
    {
        const std::uint8_t* symbols = m_lookup.Symbols(offset);
        for (int j = 0; j < static_cast<int>(count); ++j) out[j] = PixelFromSymbol(out[j - 2], symbols[j]);
    }

private:
    const ComposedLookup& m_lookup;
};

#if defined(__x86_64__)
// All eight slots of an entry at once from its composed maps, with the row's last two pixels
// kept in a register, so that consecutive entries chain through four vector operations and
// no memory. Writes out[0 ... 7] whatever the count: the slots past it are overwritten by the
// entries that follow, or lie in the seven bytes after the row that the raw buffer leaves free.
// Needs AVX (VEX-coded byte shuffles that read their maps straight from unaligned memory).
class VectorPixels {
public:
    explicit VectorPixels(const ComposedLookup& lookup) : m_outcomes(lookup.Outcomes()) {}

    [[gnu::target("avx")]] void StartRow(const std::uint8_t* row)
    {
        m_lastTwo = _mm_set1_epi16(static_cast<short>(row[0] | row[1] << 8));
    }

    [[gnu::target("avx")]] void Write(std::uint8_t* out, std::size_t offset, unsigned count)
    {
        // Each map is read as 16 bytes; lanes 8 ... 15 carry what follows it and are never used.
        const ComposedLookup::Outcome& o = ComposedLookup::OutcomeAt(m_outcomes, offset);
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.low));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.high));
        const __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.add));
        const __m128i pixels = _mm_add_epi8(_mm_min_epu8(_mm_max_epu8(m_lastTwo, low), high), add);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pixels);
        m_lastTwo =
            _mm_shuffle_epi8(pixels, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastTwo + count * kLastTwoRow)));
    }

private:
    // Row `count`: the lanes of the row's new last two pixels, repeated. With fewer than two
    // symbols the first slots hold the old ones (their maps leave the start pixels unchanged).
    // Only lanes 0 ... 7 of the last two pixels are ever read, so rows are 8 bytes, read as 16.
    static constexpr std::size_t kLastTwoRow = 8;
    alignas(16) static constexpr std::uint8_t kLastTwo[(CHuffmanTreeTable::kSymbolsPerEntry + 2) * kLastTwoRow] = {
        0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 2, 1, 2, 1, 2, 1, 2, 2, 3, 2, 3,
        2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 3, 4, 4, 5, 4, 5, 4, 5, 4, 5, 5, 6, 5, 6, 5, 6, 5, 6, 6, 7, 6, 7, 6, 7, 6, 7,
    };

    const ComposedLookup::Outcome* m_outcomes;
    __m128i m_lastTwo = _mm_setzero_si128();
};
#endif

}  // namespace imagelib::kernels
