// What the fast mode-9 decoder reads per lookup, derived once from the table set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imagelib/huffman_tree_table.h"

namespace imagelib {

// For every entry of the table set, besides its count and symbols:
// - the eight pixel maps of its symbol slots composed along each colour's chain: slot j gives
//   clamp(start + A[j], L[j], H[j]) from start = the pixel two columns left of the entry's
//   first (even j) or second (odd j) slot, so a lookup's pixels do not wait on each other;
// - the decoder state after it: leftover k * 8 + the low three bits of the byte just read,
//   which picks the slice of the next lookup with one load.
class ComposedLookup {
public:
    struct Slice {
        const std::uint8_t* count = nullptr;
        const std::uint8_t* leftover = nullptr;
        const std::uint8_t* symbols = nullptr;  // 8 per entry
        const std::uint8_t* maps = nullptr;     // kMapBytes per entry: A (signed), L, H
        const std::uint8_t* next = nullptr;     // state after the entry
    };

    static constexpr std::size_t kMapBytes = 24;
    static constexpr unsigned kStateSliceBits = 3;
    // States at or past this one continue in the two-byte table (leftover 9).
    static constexpr unsigned kTwoByteState = CHuffmanTreeTable::kTwoByteLeftover << kStateSliceBits;

    static constexpr unsigned State(unsigned leftover, unsigned previousByte)
    {
        return leftover << kStateSliceBits | (previousByte & ((1U << kStateSliceBits) - 1));
    }
    static constexpr unsigned Leftover(unsigned state) { return state >> kStateSliceBits; }

    // Derives everything from a built table set; false when memory is short.
    bool Build(const CHuffmanTreeTable& tables);
    bool IsBuilt() const { return m_block != nullptr; }

    const Slice& ForState(unsigned state) const { return m_byState[state]; }
    const Slice& TwoByte() const { return m_twoByte; }
    // Tail table of k = 1 ... 7 bits; its `next` is null (the state needs the whole byte).
    const Slice& Tail(unsigned k) const { return m_tails[k - 1]; }

private:
    std::unique_ptr<std::uint8_t[]> m_block;
    Slice m_byState[kTwoByteState];
    Slice m_twoByte;
    Slice m_tails[7];
};

}  // namespace imagelib
