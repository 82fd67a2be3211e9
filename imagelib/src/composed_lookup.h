// What the fast mode-9 decoder reads per lookup, derived once from the table set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imagelib/huffman_tree_table.h"

namespace imagelib {

// All entries of the table set in one index space, every table at a fixed base, in the order
// of CHuffmanTreeTable::TableId. A decoder state (leftover bits k and the previous byte's low
// bits) is the base of the slice it looks the next byte up in, so one lookup is steps[base +
// byte], and the entry's `next` is the base of the following one. Per entry there are also:
// - the eight pixel maps of its symbol slots, composed along each colour's chain: slot j gives
//   min(max(x, low[j]), high[j]) + add[j] (mod 256) from x = the pixel two columns left of the
//   entry's first (even j) or second (odd j) slot, so a lookup's pixels do not wait on each
//   other. Slots past the count hold symbol 0; an entry with fewer than two symbols therefore
//   maps its first two slots to their start pixels unchanged.
// - its symbols, for the few that a row's end gives back.
class ComposedLookup {
public:
    struct Step {
        std::uint16_t next;     // base of the slice the following byte is looked up in
        std::uint8_t count;     // complete codes in the window
        std::uint8_t leftover;  // window bits after the last complete code
    };

    // Per entry: the low, high and add bytes of the eight slots, 8 bytes each.
    static constexpr std::size_t kMapBytes = 3 * CHuffmanTreeTable::kSymbolsPerEntry;
    static constexpr std::size_t kMapLowOffset = 0;
    static constexpr std::size_t kMapHighOffset = 8;
    static constexpr std::size_t kMapAddOffset = 16;
    // Readable bytes after the last entry's maps, so that each map may be read as 16 bytes.
    static constexpr std::size_t kMapPadding = 8;
    static constexpr unsigned kByteTableBase = 0;

    // Derives everything from a built table set; false when memory is short.
    bool Build(const CHuffmanTreeTable& tables);
    bool IsBuilt() const { return m_block != nullptr; }

    const Step* Steps() const { return m_steps; }
    const std::uint8_t* Maps() const { return m_maps; }
    const std::uint8_t* Symbols() const { return m_symbols; }
    // Base of the tail table of k = 1 ... 7 bits.
    unsigned TailBase(unsigned k) const { return m_base[CHuffmanTreeTable::kTail1 + k - 1]; }

private:
    unsigned NextBase(unsigned leftover, unsigned index) const;

    std::unique_ptr<std::uint8_t[]> m_block;
    const Step* m_steps = nullptr;
    const std::uint8_t* m_maps = nullptr;
    const std::uint8_t* m_symbols = nullptr;
    unsigned m_base[CHuffmanTreeTable::kTableCount] = {};
};

}  // namespace imagelib
