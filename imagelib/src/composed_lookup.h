// What the fast mode-9 decoder reads per lookup, derived once from the table set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imagelib/huffman_tree_table.h"

namespace imagelib {

// All entries of the table set in one index space, every table at a fixed base, in the order
// of CHuffmanTreeTable::TableId. A decoder state (leftover bits k and the previous byte's low
// bits) is the base of the slice it looks the next byte up in, so one lookup is entry = base +
// byte, and the entry gives the base of the following one and its outcome.
//
// An outcome holds what the entry's symbols do to the row: its count and the eight pixel maps
// of its symbol slots, composed along each colour's chain. Slot j gives min(max(x, low[j]),
// high[j]) + add[j] (mod 256) from x = the pixel two columns left of the entry's first (even j)
// or second (odd j) slot, so a lookup's pixels do not wait on each other. Slots past the count
// hold symbol 0; an outcome with fewer than two symbols therefore maps its first two slots to
// their start pixels unchanged. Entries with the same symbols and count share one outcome
// (3,979 for 9,982 entries), which keeps the outcomes a frame reads in the cache.
class ComposedLookup {
public:
    struct alignas(32) Outcome {
        std::uint8_t low[CHuffmanTreeTable::kSymbolsPerEntry];
        std::uint8_t high[CHuffmanTreeTable::kSymbolsPerEntry];
        std::uint8_t add[CHuffmanTreeTable::kSymbolsPerEntry];
        std::uint8_t count;  // complete codes in the window
    };
    // Each map may be read as 16 bytes without leaving its outcome.
    static_assert(sizeof(Outcome) == 32 && offsetof(Outcome, add) + 16 <= sizeof(Outcome));

    // Entries name their outcome by its byte offset from the first.
    static const Outcome& OutcomeAt(const Outcome* first, std::size_t offset)
    {
        return *reinterpret_cast<const Outcome*>(reinterpret_cast<const std::uint8_t*>(first) + offset);
    }

    static constexpr unsigned kByteTableBase = 0;

    // Derives everything from a built table set; false when memory is short.
    bool Build(const CHuffmanTreeTable& tables);
    bool IsBuilt() const { return m_block != nullptr; }

    // Per entry: the base of the slice the following byte is looked up in, and its outcome
    // word. Two arrays, so that the lookup chain reads only the small one.
    const std::uint16_t* Next() const { return m_next; }
    const std::uint32_t* OutcomeWords() const { return m_outcomeWords; }
    // An outcome word holds the outcome's offset (high 24 bits) and its count (low 8 bits), so
    // the count is known without waiting for the outcome, and each takes one operation to get.
    static constexpr unsigned kCountBits = 8;
    static std::size_t OffsetOf(std::uint32_t word) { return word >> kCountBits; }
    static unsigned CountOf(std::uint32_t word) { return word & ((1U << kCountBits) - 1); }
    const Outcome* Outcomes() const { return m_outcomes; }
    // The symbols of the outcome at `offset`, slots past its count 0.
    const std::uint8_t* Symbols(std::size_t offset) const
    {
        return m_symbols + offset / sizeof(Outcome) * CHuffmanTreeTable::kSymbolsPerEntry;
    }
    // Per entry: the window bits after its last complete code.
    const std::uint8_t* Leftovers() const { return m_leftovers; }
    // Base of the tail table of k = 1 ... 7 bits.
    unsigned TailBase(unsigned k) const { return m_base[CHuffmanTreeTable::kTail1 + k - 1]; }

private:
    unsigned NextBase(unsigned leftover, unsigned index) const;

    std::unique_ptr<std::uint8_t[]> m_block;
    const std::uint16_t* m_next = nullptr;
    const std::uint32_t* m_outcomeWords = nullptr;
    const Outcome* m_outcomes = nullptr;
    const std::uint8_t* m_symbols = nullptr;
    const std::uint8_t* m_leftovers = nullptr;
    unsigned m_base[CHuffmanTreeTable::kTableCount] = {};
};

}  // namespace imagelib
