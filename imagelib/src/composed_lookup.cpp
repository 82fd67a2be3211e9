// What the fast mode-9 decoder reads per lookup, derived once from the table set.
#include "composed_lookup.h"

#include <algorithm>
#include <new>

#include "imagelib/huffman_code_book.h"

namespace imagelib {

namespace {

using Table = CHuffmanTreeTable;

// x -> clamp(x + add, low, high); every symbol is one, and so is any chain of them.
struct PixelMap {
    int add = 0;
    int low = 0;
    int high = 255;
};

PixelMap MapOfSymbol(std::uint8_t symbolByte)
{
    const int symbol = static_cast<signed char>(symbolByte);
    if (symbol >= kEscapeFirst) {
        const int value = PixelFromSymbol(0, symbolByte);
        return {0, value, value};
    }
    return {symbol, 0, 255};
}

// `later` applied after `earlier`.
PixelMap Compose(const PixelMap& earlier, const PixelMap& later)
{
    return {earlier.add + later.add, std::clamp(earlier.low + later.add, later.low, later.high),
            std::clamp(earlier.high + later.add, later.low, later.high)};
}

// The same map as min(max(x, low), high) + add over x = 0 ... 255: a constant where it is one,
// else the inputs it passes unclamped are [low, high] and the sum never leaves 0 ... 255.
struct ByteMap {
    std::uint8_t low, high, add;
};

ByteMap ToByteMap(const PixelMap& m)
{
    const int first = std::clamp(m.add, m.low, m.high);
    const int last = std::clamp(255 + m.add, m.low, m.high);
    if (first == last)
        return {0, 0, static_cast<std::uint8_t>(first)};
    return {static_cast<std::uint8_t>(std::max(m.low - m.add, 0)), static_cast<std::uint8_t>(std::min(m.high - m.add, 255)),
            static_cast<std::uint8_t>(m.add)};
}

void FillMaps(const std::uint8_t* symbols, std::uint8_t* maps)
{
    PixelMap chain[Table::kSymbolsPerEntry];
    for (std::size_t j = 0; j < Table::kSymbolsPerEntry; ++j) {
        const PixelMap own = MapOfSymbol(symbols[j]);
        chain[j] = j < 2 ? own : Compose(chain[j - 2], own);
        const ByteMap map = ToByteMap(chain[j]);
        maps[ComposedLookup::kMapLowOffset + j] = map.low;
        maps[ComposedLookup::kMapHighOffset + j] = map.high;
        maps[ComposedLookup::kMapAddOffset + j] = map.add;
    }
}

}  // namespace

bool ComposedLookup::Build(const CHuffmanTreeTable& tables)
{
    if (!tables.IsTableSetBuilt())
        return false;
    std::size_t entries = 0;
    for (int t = 0; t < Table::kTableCount; ++t) {
        m_base[t] = static_cast<unsigned>(entries);
        entries += Table::EntryCount(static_cast<Table::TableId>(t));
    }
    constexpr std::size_t kEntryBytes = sizeof(Step) + kMapBytes + Table::kSymbolsPerEntry;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[entries * kEntryBytes + kMapPadding]);
    if (block == nullptr)
        return false;
    auto* steps = reinterpret_cast<Step*>(block.get());
    std::uint8_t* maps = block.get() + entries * sizeof(Step);
    std::uint8_t* symbols = maps + entries * kMapBytes + kMapPadding;
    std::fill_n(maps + entries * kMapBytes, kMapPadding, 0);

    for (int t = 0; t < Table::kTableCount; ++t) {
        const auto id = static_cast<Table::TableId>(t);
        const Table::LookupTable& table = tables.Table(id);
        for (std::size_t i = 0; i < Table::EntryCount(id); ++i) {
            const std::size_t e = m_base[t] + i;
            std::copy_n(table.symbols + i * Table::kSymbolsPerEntry, Table::kSymbolsPerEntry,
                        symbols + e * Table::kSymbolsPerEntry);
            FillMaps(symbols + e * Table::kSymbolsPerEntry, maps + e * kMapBytes);
            steps[e] = Step{static_cast<std::uint16_t>(NextBase(table.leftover[i], static_cast<unsigned>(i))),
                            table.count[i], table.leftover[i]};
        }
    }
    m_steps = steps;
    m_maps = maps;
    m_symbols = symbols;
    m_block = std::move(block);
    return true;
}

// Leftover k picks the table; for k = 2, 3 the last byte's bit 0 tells the prefix apart, for
// k = 6, 7, 8 its low 1, 2, 3 bits pick the slice, and a prefix-1 window that completes no code
// (k = 9) goes on in the two-byte slice of its byte's low nibble. Those bits are the low bits of
// the entry's index in its table, also for the tail tables, whose leftover never needs more
// bits than it has.
unsigned ComposedLookup::NextBase(unsigned leftover, unsigned index) const
{
    constexpr unsigned kSlice = 256;
    const bool odd = (index & 1) != 0;
    switch (leftover) {
    case 0: return m_base[Table::kByteTable];
    case 1: return m_base[Table::kPrefix1];
    case 2: return m_base[odd ? Table::kPrefix11 : Table::kPrefix10];
    case 3: return m_base[odd ? Table::kPrefix111 : Table::kPrefix100];
    case 4: return m_base[Table::kPrefix1110];
    case 5: return m_base[Table::kPrefix11101];
    case 6: return m_base[Table::kPrefix11101x] + (index & 1) * kSlice;
    case 7: return m_base[Table::kPrefix11101xx] + (index & 3) * kSlice;
    case 8: return m_base[Table::kPrefix11101xxx] + (index & 7) * kSlice;
    default: return m_base[Table::kTwoByteTable] + (index & 15) * kSlice;
    }
}

}  // namespace imagelib
