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

void FillMaps(const std::uint8_t* symbols, std::uint8_t* maps)
{
    PixelMap chain[Table::kSymbolsPerEntry];
    for (std::size_t j = 0; j < Table::kSymbolsPerEntry; ++j) {
        const PixelMap own = MapOfSymbol(symbols[j]);
        chain[j] = j < 2 ? own : Compose(chain[j - 2], own);
        maps[j] = static_cast<std::uint8_t>(static_cast<std::int8_t>(chain[j].add));
        maps[8 + j] = static_cast<std::uint8_t>(chain[j].low);
        maps[16 + j] = static_cast<std::uint8_t>(chain[j].high);
    }
}

constexpr unsigned kTailCount = 7;
constexpr std::size_t kSliceEntries = 256;

}  // namespace

bool ComposedLookup::Build(const CHuffmanTreeTable& tables)
{
    if (!tables.IsTableSetBuilt())
        return false;
    std::size_t entries = 0;
    for (int t = 0; t < Table::kTableCount; ++t)
        entries += Table::EntryCount(static_cast<Table::TableId>(t));
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[entries * (kMapBytes + 1)]);
    if (block == nullptr)
        return false;

    // Whole tables: maps for every entry, and next states where the entry's index ends in the byte read.
    Slice whole[Table::kTableCount];
    std::uint8_t* free = block.get();
    for (int t = 0; t < Table::kTableCount; ++t) {
        const auto id = static_cast<Table::TableId>(t);
        const Table::LookupTable& table = tables.Table(id);
        const std::size_t count = Table::EntryCount(id);
        std::uint8_t* maps = free;
        std::uint8_t* next = free + count * kMapBytes;
        free = next + count;
        for (std::size_t i = 0; i < count; ++i) {
            FillMaps(table.symbols + i * Table::kSymbolsPerEntry, maps + i * kMapBytes);
            next[i] = static_cast<std::uint8_t>(State(table.leftover[i], static_cast<unsigned>(i)));
        }
        const bool tail = id >= Table::kTail1;
        whole[t] = {table.count, table.leftover, table.symbols, maps, tail ? nullptr : next};
    }

    auto slice = [&](Table::TableId id, unsigned index) {
        const Slice& w = whole[id];
        const std::size_t offset = index * kSliceEntries;
        return Slice{w.count + offset, w.leftover + offset, w.symbols + offset * Table::kSymbolsPerEntry, w.maps + offset * kMapBytes,
                     w.next + offset};
    };
    // Leftover k picks the table; for k = 2, 3 the previous byte's last bit tells the prefix
    // apart, for k = 6, 7, 8 its low 1, 2, 3 bits pick the slice.
    for (unsigned previous = 0; previous < (1U << kStateSliceBits); ++previous) {
        const bool odd = (previous & 1) != 0;
        m_byState[State(0, previous)] = slice(Table::kByteTable, 0);
        m_byState[State(1, previous)] = slice(Table::kPrefix1, 0);
        m_byState[State(2, previous)] = slice(odd ? Table::kPrefix11 : Table::kPrefix10, 0);
        m_byState[State(3, previous)] = slice(odd ? Table::kPrefix111 : Table::kPrefix100, 0);
        m_byState[State(4, previous)] = slice(Table::kPrefix1110, 0);
        m_byState[State(5, previous)] = slice(Table::kPrefix11101, 0);
        m_byState[State(6, previous)] = slice(Table::kPrefix11101x, previous & 1);
        m_byState[State(7, previous)] = slice(Table::kPrefix11101xx, previous & 3);
        m_byState[State(8, previous)] = slice(Table::kPrefix11101xxx, previous & 7);
    }
    m_twoByte = whole[Table::kTwoByteTable];
    for (unsigned k = 1; k <= kTailCount; ++k)
        m_tails[k - 1] = whole[Table::kTail1 + k - 1];
    m_block = std::move(block);
    return true;
}

}  // namespace imagelib
