// The code tree of compressed frames and the lookup tables that decode one input byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagelib/tree_node.h"

class CHuffmanTreeTable {
public:
    // Lookup tables in the order of their pointer members.
    enum TableId {
        kByteTable,       // k = 0
        kPrefix1,         // k = 1
        kPrefix10,        // k = 2, previous byte even
        kPrefix11,        // k = 2, previous byte odd
        kPrefix100,       // k = 3, previous byte even
        kPrefix111,       // k = 3, previous byte odd
        kPrefix1110,      // k = 4
        kPrefix11101,     // k = 5
        kPrefix11101x,    // k = 6, 2 slices
        kPrefix11101xx,   // k = 7, 4 slices
        kPrefix11101xxx,  // k = 8, 8 slices
        kTwoByteTable,    // k = 9, 16 slices
        kTail1,
        kTail2,
        kTail3,
        kTail4,
        kTail5,
        kTail6,
        kTail7,
        kTableCount
    };

    // One table: three parallel arrays. Entry i's symbols are bytes 8i ... 8i + 7 of `symbols`
    // (symbol j in byte j, i.e. bits 8j ... 8j + 7 of a little-endian 64-bit word).
    struct LookupTable {
        unsigned char* count = nullptr;
        unsigned char* leftover = nullptr;
        unsigned char* symbols = nullptr;
    };

    struct Entry {
        std::uint8_t count;
        std::uint8_t leftover;
        std::uint64_t symbols;
    };

    static constexpr std::size_t kSymbolsPerEntry = 8;
    static constexpr std::size_t kEntryBytes = 2 + kSymbolsPerEntry;
    static constexpr std::size_t kTableSetBytes = 99820;
    static constexpr std::size_t kTableSlackBytes = 1024;
    static constexpr int kNodeListSize = 600;
    static constexpr int kTreeNodeCount = 76;
    static constexpr unsigned char kCompressMode = 9;
    // Leftover of a prefix-1 entry whose window completes no code: continue in the two-byte table.
    static constexpr unsigned char kTwoByteLeftover = 9;

    CHuffmanTreeTable();
    ~CHuffmanTreeTable();
    CHuffmanTreeTable(const CHuffmanTreeTable&) = delete;
    CHuffmanTreeTable& operator=(const CHuffmanTreeTable&) = delete;

    // Builds the code tree once; false (tree left unbuilt) when a node cannot be allocated.
    bool CreatHuffmenTree();
    // Builds the table set for mode 9 once; false when the tree is missing, the mode is not 9
    // or the table block cannot be allocated.
    bool CreatHuffmanTreeTable(unsigned char mode);

    bool IsTreeBuilt() const { return m_nodeCount == kTreeNodeCount; }
    bool IsTableSetBuilt() const { return m_tableSetBuilt != 0; }
    int NodeCount() const { return m_nodeCount; }
    const TreeNode* Root() const { return &m_root; }
    const LookupTable& Table(TableId id) const { return m_tables[id]; }
    static std::size_t EntryCount(TableId id);
    Entry GetEntry(TableId id, std::size_t index) const;

private:
    TreeNode* TreeNodeNew();
    TreeNode* newNode(signed char value);
    TreeNode* create(TreeNode* node, const char* definition);
    void HuffmanTree3_5_Convert_To_Table();
    void HuffmanTree_convert_Table(const LookupTable& slice, std::uint32_t first, std::uint32_t top, unsigned width);
    void Mouse_HuffmanTree_convert_Table(const LookupTable& table, unsigned width);
    void ConvertWindow(const LookupTable& table, std::size_t index, std::uint32_t window, std::uint32_t top,
                       unsigned width) const;
    static long exp_2(long powerOfTwo);
    bool ArrayNew(long size);
    void ArrayDelete();
    void AsignMemory_CompressMode3_5();
    void TreeNodeDelete();

    std::int32_t m_nodeCount = 0;
    std::uint32_t m_tableSetBuilt = 0;
    unsigned char* m_tableBlock = nullptr;
    unsigned char* m_tableBase = nullptr;
    LookupTable m_tables[kTableCount];
    std::uint8_t m_definitionPos = 0;
    std::uint8_t m_leafReached = 0;
    TreeNode m_root;
    TreeNode* m_nodeList[kNodeListSize] = {};
};
