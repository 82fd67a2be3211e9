// The code tree of compressed frames and the lookup tables that decode one input byte at a time.
#include "imagelib/huffman_tree_table.h"

#include <cstring>
#include <new>

#include "imagelib/huffman_code_book.h"

namespace {

// One table of the set: the window values its entries decode and how many entries it has.
struct TableGeometry {
    CHuffmanTreeTable::TableId id;
    std::uint32_t firstWindow;  // window value of entry 0 of slice 0
    unsigned width;             // window width in bits
    unsigned slices;            // 256-entry slices; 0 for a tail table of 2^width entries
};

// Placement and filling order of the table set.
constexpr TableGeometry kTableGeometry[] = {
    {CHuffmanTreeTable::kByteTable, 0x00, 8, 1},
    {CHuffmanTreeTable::kPrefix11101, 0x1D00, 13, 1},
    {CHuffmanTreeTable::kPrefix11101x, 0x3A00, 14, 2},
    {CHuffmanTreeTable::kPrefix11101xx, 0x7400, 15, 4},
    {CHuffmanTreeTable::kPrefix11101xxx, 0xE800, 16, 8},
    {CHuffmanTreeTable::kTwoByteTable, 0x1D000, 17, 16},
    {CHuffmanTreeTable::kPrefix1110, 0xE00, 12, 1},
    {CHuffmanTreeTable::kPrefix111, 0x700, 11, 1},
    {CHuffmanTreeTable::kPrefix100, 0x400, 11, 1},
    {CHuffmanTreeTable::kPrefix11, 0x300, 10, 1},
    {CHuffmanTreeTable::kPrefix10, 0x200, 10, 1},
    {CHuffmanTreeTable::kPrefix1, 0x100, 9, 1},
    {CHuffmanTreeTable::kTail1, 0, 1, 0},
    {CHuffmanTreeTable::kTail2, 0, 2, 0},
    {CHuffmanTreeTable::kTail3, 0, 3, 0},
    {CHuffmanTreeTable::kTail4, 0, 4, 0},
    {CHuffmanTreeTable::kTail5, 0, 5, 0},
    {CHuffmanTreeTable::kTail6, 0, 6, 0},
    {CHuffmanTreeTable::kTail7, 0, 7, 0},
};
static_assert(std::size(kTableGeometry) == CHuffmanTreeTable::kTableCount);

constexpr std::size_t kSliceEntries = 256;

// A sliced table has 256 entries per slice, so the two-byte table has 16 * 256 = 4096. A tail
// table has one entry per window value, so kTail3 has 8.
constexpr std::size_t EntriesOf(const TableGeometry& g)
{
    return g.slices != 0 ? g.slices * kSliceEntries : std::size_t{1} << g.width;
}

constexpr std::size_t TableSetBytes()
{
    std::size_t bytes = 0;
    for (const TableGeometry& g : kTableGeometry) bytes += EntriesOf(g) * CHuffmanTreeTable::kEntryBytes;
    return bytes;
}
// The layout that AsignMemory_CompressMode3_5 hands out must equal the size the header declares,
// which ArrayNew allocates.
static_assert(TableSetBytes() == CHuffmanTreeTable::kTableSetBytes);

constexpr std::uintptr_t kTableAlignment = 8;

}  // namespace

CHuffmanTreeTable::CHuffmanTreeTable() = default;

// Tables are released before nodes. Each of the two teardowns checks only its own state.
CHuffmanTreeTable::~CHuffmanTreeTable()
{
    ArrayDelete();
    m_tableSetBuilt = 0;
    TreeNodeDelete();
}

// A built tree is kept as is. Each definition is walked from the root with m_definitionPos and
// m_leafReached reset, because create reads both as shared cursors. The result is whatever
// IsTreeBuilt reports after all definitions.
bool CHuffmanTreeTable::CreatHuffmenTree()
{
    if (IsTreeBuilt()) return true;
    TreeNodeDelete();
    m_root = TreeNode{};
    for (const imagelib::CodeDefinition& definition : imagelib::kCodeDefinitions) {
        m_definitionPos = 0;
        m_leafReached = 0;
        if (create(&m_root, definition.data()) == nullptr) {
            // A node could not be allocated: leave the tree unbuilt, never half-linked.
            TreeNodeDelete();
            m_root = TreeNode{};
            return false;
        }
    }
    return IsTreeBuilt();
}

// Once built, the tables are kept. Otherwise any old block is freed first, and only kCompressMode
// with a built tree proceeds. Allocation, then layout, then filling, and the built flag is set
// only after all three.
bool CHuffmanTreeTable::CreatHuffmanTreeTable(unsigned char mode)
{
    if (m_tableSetBuilt != 0) return true;
    ArrayDelete();
    if (mode != kCompressMode || !IsTreeBuilt()) return false;
    if (!ArrayNew(static_cast<long>(kTableSetBytes + kTableSlackBytes))) return false;
    AsignMemory_CompressMode3_5();
    HuffmanTree3_5_Convert_To_Table();
    m_tableSetBuilt = 1;
    return true;
}

// Linear search over the geometry; an id it does not list gets 0 entries.
std::size_t CHuffmanTreeTable::EntryCount(TableId id)
{
    for (const TableGeometry& g : kTableGeometry)
        if (g.id == id) return EntriesOf(g);
    return 0;
}

// Precondition: `index` is below EntryCount(id), as it is not checked. Slot j lands in bits 8j ...
// 8j+7, so slot 0 is the low byte.
CHuffmanTreeTable::Entry CHuffmanTreeTable::GetEntry(TableId id, std::size_t index) const
{
    const LookupTable& table = m_tables[id];
    std::uint64_t symbols = 0;
    for (std::size_t j = 0; j < kSymbolsPerEntry; ++j)
        symbols |= std::uint64_t{table.symbols[index * kSymbolsPerEntry + j]} << (8 * j);
    return Entry{table.count[index], table.leftover[index], symbols};
}

// Null when the node list is full (kNodeListSize) or the allocation fails.
TreeNode* CHuffmanTreeTable::TreeNodeNew()
{
    if (m_nodeCount >= kNodeListSize) return nullptr;
    return new (std::nothrow) TreeNode;
}

// Every node is recorded in m_nodeList, which is the only way TreeNodeDelete finds and frees it.
TreeNode* CHuffmanTreeTable::newNode(signed char value)
{
    TreeNode* node = TreeNodeNew();
    if (node == nullptr) return nullptr;
    node->value = value;
    m_nodeList[m_nodeCount++] = node;
    return node;
}

// Each 0/1 character steps left/right, creating missing nodes. At a new node, kLeafMarker makes it
// a leaf holding the next character and ends the descent. Existing nodes are reused for shared
// prefixes. Any other character at an existing node stops without change. A child pointer is
// assigned only on success, so a null return leaves the tree linked and lets CreatHuffmenTree undo
// it.
TreeNode* CHuffmanTreeTable::create(TreeNode* node, const char* definition)
{
    if (node == nullptr) {
        const bool leaf = definition[m_definitionPos] == imagelib::kLeafMarker;
        node = newNode(leaf ? static_cast<signed char>(definition[m_definitionPos + 1]) : TreeNode::kInnerValue);
        if (node == nullptr) return nullptr;
        if (leaf) m_leafReached = 1;
    }
    if (m_leafReached != 0) return node;
    const char bit = definition[m_definitionPos];
    if (bit != 0 && bit != 1) return node;
    ++m_definitionPos;
    TreeNode*& child = bit == 0 ? node->left : node->right;
    TreeNode* inserted = create(child, definition);
    if (inserted == nullptr) return nullptr;
    child = inserted;
    return node;
}

// Slice s of a sliced table decodes windows firstWindow + 256s onward, read from bit `width - 1`
// down. For example, the two-byte table (width 17, from 0x1D000) covers the prefix 11101, then
// four slice bits, then the byte. A tail table covers every window of its width.
void CHuffmanTreeTable::HuffmanTree3_5_Convert_To_Table()
{
    for (const TableGeometry& g : kTableGeometry) {
        const LookupTable& table = m_tables[g.id];
        if (g.slices == 0) {
            Mouse_HuffmanTree_convert_Table(table, g.width);
            continue;
        }
        for (unsigned s = 0; s < g.slices; ++s) {
            const std::size_t offset = s * kSliceEntries;
            const LookupTable slice{table.count + offset, table.leftover + offset,
                                    table.symbols + offset * kSymbolsPerEntry};
            HuffmanTree_convert_Table(slice, g.firstWindow + offset, 1U << (g.width - 1), g.width);
        }
    }
}

void CHuffmanTreeTable::HuffmanTree_convert_Table(const LookupTable& slice, std::uint32_t first, std::uint32_t top,
                                                  unsigned width)
{
    for (std::size_t i = 0; i < kSliceEntries; ++i)
        ConvertWindow(slice, i, first + static_cast<std::uint32_t>(i), top, width);
}

void CHuffmanTreeTable::Mouse_HuffmanTree_convert_Table(const LookupTable& table, unsigned width)
{
    for (std::uint32_t window = 0; window < (1U << width); ++window)
        ConvertWindow(table, window, window, 1U << (width - 1), width);
}

// Walks the window's bits through the tree from `top` down and records every completed code.
void CHuffmanTreeTable::ConvertWindow(const LookupTable& table, std::size_t index, std::uint32_t window,
                                      std::uint32_t top, unsigned width) const
{
    // Slots are cleared, so slots past the count hold 0. Leftover starts at the full width when no
    // code completes. Each completed code sets it to log2(mask), the bits still below: a code
    // ending at mask 0x04 leaves 2. The walk restarts at the root after each code.
    unsigned char* symbols = table.symbols + index * kSymbolsPerEntry;
    std::memset(symbols, 0, kSymbolsPerEntry);
    unsigned count = 0;
    long leftover = width;
    const TreeNode* node = &m_root;
    for (std::uint32_t mask = top; mask != 0; mask >>= 1) {
        node = (window & mask) != 0 ? node->right : node->left;
        if (node->IsLeaf()) {
            symbols[count++] = static_cast<unsigned char>(node->value);
            leftover = exp_2(mask);
            node = &m_root;
        }
    }
    table.count[index] = static_cast<unsigned char>(count);
    table.leftover[index] = static_cast<unsigned char>(leftover);
}

// Returns floor(log2(x)) for x >= 1, for example 1 → 0 and 8 → 3. Zero and negatives give 0.
long CHuffmanTreeTable::exp_2(long powerOfTwo)
{
    long halvings = 0;
    for (; powerOfTwo > 1; powerOfTwo >>= 1) ++halvings;
    return halvings;
}

// The base is rounded up to the next 8-byte boundary: an address ending in 5 moves up 3 bytes,
// while an aligned one stays.
bool CHuffmanTreeTable::ArrayNew(long size)
{
    m_tableBlock = new (std::nothrow) unsigned char[static_cast<std::size_t>(size)];
    if (m_tableBlock == nullptr) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(m_tableBlock);
    m_tableBase = m_tableBlock + ((kTableAlignment - address % kTableAlignment) % kTableAlignment);
    return true;
}

// The table views are reset along with the block, so no LookupTable points into freed memory.
void CHuffmanTreeTable::ArrayDelete()
{
    delete[] m_tableBlock;
    m_tableBlock = nullptr;
    m_tableBase = nullptr;
    for (LookupTable& table : m_tables) table = LookupTable{};
}

// Tables lie back to back in filling order, each as its count, leftover and symbol arrays.
void CHuffmanTreeTable::AsignMemory_CompressMode3_5()
{
    // Each table takes `entries` count bytes, then `entries` leftover bytes, then its symbol
    // slots. `next` advances by entries * kEntryBytes.
    unsigned char* next = m_tableBase;
    for (const TableGeometry& g : kTableGeometry) {
        const std::size_t entries = EntriesOf(g);
        LookupTable& table = m_tables[g.id];
        table.count = next;
        table.leftover = next + entries;
        table.symbols = next + 2 * entries;
        next += entries * kEntryBytes;
    }
}

// Frees through the node list rather than by walking the tree. m_root is a member and is never in
// the list.
void CHuffmanTreeTable::TreeNodeDelete()
{
    for (int i = 0; i < m_nodeCount; ++i) {
        delete m_nodeList[i];
        m_nodeList[i] = nullptr;
    }
    m_nodeCount = 0;
}
