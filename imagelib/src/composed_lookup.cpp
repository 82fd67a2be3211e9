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
    if (first == last) return {0, 0, static_cast<std::uint8_t>(first)};
    return {static_cast<std::uint8_t>(std::max(m.low - m.add, 0)),
            static_cast<std::uint8_t>(std::min(m.high - m.add, 255)), static_cast<std::uint8_t>(m.add)};
}

void FillMaps(const std::uint8_t* symbols, ComposedLookup::Outcome& outcome)
{
    PixelMap chain[Table::kSymbolsPerEntry];
    for (std::size_t j = 0; j < Table::kSymbolsPerEntry; ++j) {
        const PixelMap own = MapOfSymbol(symbols[j]);
        chain[j] = j < 2 ? own : Compose(chain[j - 2], own);
        const ByteMap map = ToByteMap(chain[j]);
        outcome.low[j] = map.low;
        outcome.high[j] = map.high;
        outcome.add[j] = map.add;
    }
}

// Entries of the whole table set; their indices fit the 16-bit next bases.
constexpr std::size_t kEntries = Table::kTableSetBytes / Table::kEntryBytes;
static_assert(kEntries <= 0xFFFF);

// Open-addressing set of the distinct (symbols, count) pairs, which become the outcomes.
class OutcomeSet {
public:
    struct Key {
        std::uint64_t symbols = 0;
        unsigned count = 0;
    };

    bool Allocate()
    {
        m_slots.reset(new (std::nothrow) Slot[kSlots]);
        m_keys.reset(new (std::nothrow) Key[kEntries]);
        return m_slots != nullptr && m_keys != nullptr;
    }

    // The index of the key's outcome, added if new.
    std::uint16_t Insert(const Key& key)
    {
        std::size_t i = (key.symbols * 0x9E3779B97F4A7C15ULL + key.count) >> (64 - kSlotBits);
        for (;; i = (i + 1) % kSlots) {
            Slot& slot = m_slots[i];
            if (!slot.used) {
                slot = Slot{true, static_cast<std::uint16_t>(m_size)};
                m_keys[m_size] = key;
                return static_cast<std::uint16_t>(m_size++);
            }
            const Key& other = m_keys[slot.outcome];
            if (other.symbols == key.symbols && other.count == key.count) return slot.outcome;
        }
    }

    std::size_t Size() const { return m_size; }
    const Key& operator[](std::size_t outcome) const { return m_keys[outcome]; }

private:
    static constexpr unsigned kSlotBits = 15;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    static_assert(kEntries <= kSlots / 2);

    struct Slot {
        bool used = false;
        std::uint16_t outcome = 0;
    };

    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<Key[]> m_keys;
    std::size_t m_size = 0;
};

constexpr std::uintptr_t kOutcomeAlignment = alignof(ComposedLookup::Outcome);

}  // namespace

bool ComposedLookup::Build(const CHuffmanTreeTable& tables)
{
    if (!tables.IsTableSetBuilt()) return false;
    std::size_t entries = 0;
    for (int t = 0; t < Table::kTableCount; ++t) {
        m_base[t] = static_cast<unsigned>(entries);
        entries += Table::EntryCount(static_cast<Table::TableId>(t));
    }
    // First the outcome of every entry, then one block sized for the distinct ones.
    OutcomeSet distinct;
    std::unique_ptr<std::uint16_t[]> outcomeOf(new (std::nothrow) std::uint16_t[entries]);
    if (entries != kEntries || outcomeOf == nullptr || !distinct.Allocate()) return false;
    for (int t = 0; t < Table::kTableCount; ++t) {
        const auto id = static_cast<Table::TableId>(t);
        for (std::size_t i = 0; i < Table::EntryCount(id); ++i) {
            const Table::Entry entry = tables.GetEntry(id, i);
            outcomeOf[m_base[t] + i] = distinct.Insert({entry.symbols, entry.count});
        }
    }
    const std::size_t outcomes = distinct.Size();
    if (outcomes * sizeof(Outcome) > 0xFFFFFFFFU >> kCountBits) return false;
    const std::size_t bytes = kOutcomeAlignment - 1 + outcomes * (sizeof(Outcome) + Table::kSymbolsPerEntry) +
                              entries * (sizeof(std::uint32_t) + sizeof(std::uint16_t) + 1);
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[bytes]);
    if (block == nullptr) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(block.get());
    auto* outcome =
        reinterpret_cast<Outcome*>(block.get() + (kOutcomeAlignment - address % kOutcomeAlignment) % kOutcomeAlignment);
    auto* outcomeWords = reinterpret_cast<std::uint32_t*>(outcome + outcomes);
    auto* next = reinterpret_cast<std::uint16_t*>(outcomeWords + entries);
    auto* symbols = reinterpret_cast<std::uint8_t*>(next + entries);
    std::uint8_t* leftovers = symbols + outcomes * Table::kSymbolsPerEntry;

    for (std::size_t o = 0; o < outcomes; ++o) {
        std::uint8_t* own = symbols + o * Table::kSymbolsPerEntry;
        for (std::size_t j = 0; j < Table::kSymbolsPerEntry; ++j)
            own[j] = static_cast<std::uint8_t>(distinct[o].symbols >> (8 * j));
        outcome[o] = Outcome{};
        FillMaps(own, outcome[o]);
        outcome[o].count = static_cast<std::uint8_t>(distinct[o].count);
    }
    for (int t = 0; t < Table::kTableCount; ++t) {
        const auto id = static_cast<Table::TableId>(t);
        const Table::LookupTable& table = tables.Table(id);
        for (std::size_t i = 0; i < Table::EntryCount(id); ++i) {
            const std::size_t e = m_base[t] + i;
            next[e] = static_cast<std::uint16_t>(NextBase(table.leftover[i], static_cast<unsigned>(i)));
            outcomeWords[e] =
                static_cast<std::uint32_t>(outcomeOf[e] * sizeof(Outcome)) << kCountBits | outcome[outcomeOf[e]].count;
            leftovers[e] = table.leftover[i];
        }
    }
    m_next = next;
    m_outcomeWords = outcomeWords;
    m_outcomes = outcome;
    m_symbols = symbols;
    m_leftovers = leftovers;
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
