// Decompressor of camera frames (uncompressed mode 0, compressed mode 9) into the bordered raw image.
#include "imagelib/qtr415_decompress.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "composed_lookup.h"
#include "dpcm_kernels.h"
#include "imagelib/huffman_code_book.h"
#include "imagelib/raw_image_layout.h"

namespace {

constexpr unsigned kDefaultWidth = 352;
constexpr unsigned kDefaultHeight = 288;
// The fast phase writes up to 8 symbols without end-of-row checks while this many pixels remain.
constexpr unsigned kFastPhaseMargin = 9;
constexpr unsigned kTotalSlack = 7;

using imagelib::ComposedLookup;
using Slice = ComposedLookup::Slice;
using FastKernel = void (*)(std::uint8_t* out, const std::uint8_t* symbols, const std::uint8_t* maps);

// One pass of the table-driven mode-9 decoder over one frame. The fast phase writes all eight
// symbol slots of an entry with `Kernel`; later symbols overwrite the slots past the count.
template <FastKernel Kernel>
class Mode9Pass {
public:
    Mode9Pass(const ComposedLookup& lookup, const unsigned char* data, std::uint32_t length)
        : m_lookup(lookup), m_cursor(data), m_end(data + length)
    {
    }

    // Decodes into the image area of `raw`; returns the pixels produced.
    [[gnu::always_inline]] std::uint32_t Run(unsigned char* raw, unsigned width, unsigned height, unsigned stride,
                                             unsigned fastBound);

    // The stop came from wanting one byte more than the data holds.
    bool DataExhausted() const { return m_dataExhausted; }
    const unsigned char* Cursor() const { return m_cursor; }
    unsigned Pending() const { return m_count; }
    unsigned Leftover() const { return m_leftover; }

private:
    bool Take()
    {
        if (m_cursor == m_end) {
            m_dataExhausted = true;
            return false;
        }
        m_previous = m_last;
        m_last = *m_cursor++;
        return true;
    }

    void Load(const Slice& slice, unsigned index)
    {
        m_count = slice.count[index];
        m_symbols = slice.symbols + index * CHuffmanTreeTable::kSymbolsPerEntry;
        m_maps = slice.maps + index * ComposedLookup::kMapBytes;
    }

    [[gnu::always_inline]] bool NextLookup();
    [[gnu::always_inline]] bool StartRow(unsigned char* row, std::uint32_t& produced);

    // Tail phase: exactly the pending symbols.
    void WritePending(unsigned char* row, unsigned v) const
    {
        for (unsigned j = 0; j < m_count; ++j)
            row[v + j] = imagelib::PixelFromSymbol(row[v + j - 2], m_symbols[j]);
    }

    const ComposedLookup& m_lookup;
    const unsigned char* m_cursor;
    const unsigned char* const m_end;
    unsigned char m_last = 0;      // the byte taken last
    unsigned char m_previous = 0;  // the byte taken before it
    bool m_dataExhausted = false;
    unsigned m_count = 0;          // pending symbols
    unsigned m_leftover = 0;       // bits of the last byte(s) not yet decoded, at a row's end
    unsigned m_state = 0;          // leftover k and the last byte's low bits, between lookups
    const unsigned char* m_symbols = nullptr;
    const unsigned char* m_maps = nullptr;
};

// Takes one byte and looks it up in the table that continues the k leftover bits.
template <FastKernel Kernel>
inline bool Mode9Pass<Kernel>::NextLookup()
{
    if (!Take())
        return false;
    const unsigned b = m_last;
    const Slice& slice = m_lookup.ForState(m_state);
    Load(slice, b);
    m_state = slice.next[b];
    // Only a prefix-1 window can leave 9 bits undecoded; it goes on with the next byte.
    if (m_state >= ComposedLookup::kTwoByteState) {
        if (!Take())
            return false;
        const unsigned index = (b & 15) * 256 + m_last;
        Load(m_lookup.TwoByte(), index);
        m_state = m_lookup.TwoByte().next[index];
    }
    return true;
}

// Takes a row's two raw samples, which start right after the previous row's last code (at
// byte 0 for the top row), and looks up what follows them.
template <FastKernel Kernel>
inline bool Mode9Pass<Kernel>::StartRow(unsigned char* row, std::uint32_t& produced)
{
    const unsigned p = m_last;
    if (!Take())
        return false;
    const unsigned g = m_last;
    const unsigned k = m_leftover;
    const Slice& byteTable = m_lookup.ForState(0);
    if (k == 0) {
        row[0] = static_cast<unsigned char>(g);
        ++produced;
        if (!Take())
            return false;
        row[1] = m_last;
        ++produced;
        if (!Take())
            return false;
        Load(byteTable, m_last);
        m_state = byteTable.next[m_last];
    } else if (k == 8) {
        row[0] = static_cast<unsigned char>(p);
        row[1] = static_cast<unsigned char>(g);
        produced += 2;
        if (!Take())
            return false;
        Load(byteTable, m_last);
        m_state = byteTable.next[m_last];
    } else {
        assert(k < 8);
        if (!Take())
            return false;
        const unsigned g2 = m_last;
        row[0] = static_cast<unsigned char>(p << (8 - k) | g >> k);
        row[1] = static_cast<unsigned char>(g << (8 - k) | g2 >> k);
        produced += 2;
        const Slice& tail = m_lookup.Tail(k);
        const unsigned index = g2 & ((1U << k) - 1);
        Load(tail, index);
        m_state = ComposedLookup::State(tail.leftover[index], g2);
    }
    return true;
}

template <FastKernel Kernel>
inline std::uint32_t Mode9Pass<Kernel>::Run(unsigned char* raw, unsigned width, unsigned height, unsigned stride,
                                            unsigned fastBound)
{
    std::uint32_t produced = 0;
    unsigned char* row = raw + imagelib::RawPixelOffset(width, 0, 0);
    for (unsigned y = 0;; row += stride) {
        if (!StartRow(row, produced))
            return produced;
        unsigned v = 2;
        while (v < fastBound) {
            Kernel(row + v, m_symbols, m_maps);
            v += m_count;
            produced += m_count;
            if (!NextLookup())
                return produced;
        }
        for (;;) {
            WritePending(row, v);
            v += m_count;
            produced += m_count;
            if (v >= width)
                break;
            if (!NextLookup())
                return produced;
        }
        // Symbols beyond the row end belong to the next row's bits: give them back.
        m_leftover = ComposedLookup::Leftover(m_state);
        for (; v > width; --v, --produced)
            m_leftover += imagelib::CodeWordOf(static_cast<signed char>(m_symbols[--m_count])).length;
        if (++y == height) {
            // The image is full: the frame is good only if no byte is left over.
            m_dataExhausted = m_cursor == m_end;
            return produced;
        }
    }
}

}  // namespace

QTR415Decompress::QTR415Decompress()
    : m_table(new (std::nothrow) CHuffmanTreeTable),
      m_simd(imagelib::kernels::kHaveSimd && std::getenv(imagelib::kScalarKernelsVariable) == nullptr ? 1 : 0),
      m_lookup(new (std::nothrow) imagelib::ComposedLookup)
{
    SetRes(kDefaultWidth, kDefaultHeight);
}

QTR415Decompress::~QTR415Decompress() = default;

void QTR415Decompress::SetRes(unsigned short width, unsigned short height)
{
    m_width = width;
    m_height = height;
    m_total = static_cast<std::uint32_t>(width) * height;
    m_stride = static_cast<std::uint16_t>(width + 2 * imagelib::kRawBorder);
    m_fastBound = static_cast<std::uint16_t>(width - kFastPhaseMargin);
    m_totalPlusSeven = m_total + kTotalSlack;
}

bool QTR415Decompress::SetCompressMode(unsigned char mode)
{
    m_compressMode = mode;
    if (m_treeBuilt == 0 && m_table != nullptr)
        m_treeBuilt = m_table->CreatHuffmenTree() ? 1 : 0;
    if (mode != kModeUncompressed && m_tableBuilt == 0) {
        const bool built = m_treeBuilt != 0 && m_table->CreatHuffmanTreeTable(mode) && m_lookup != nullptr &&
                           m_lookup->Build(*m_table);
        m_tableBuilt = built ? 1 : 0;
        return built;
    }
    return true;
}

int QTR415Decompress::image_Decompress(unsigned char* data, unsigned char* raw, unsigned long length,
                                       bool /*flag*/)
{
    m_error = 1;
    m_result = 0;
    if (!imagelib::IsSupportedResolution(m_width, m_height) || length > std::numeric_limits<std::uint32_t>::max())
        return 0;
    m_length = static_cast<std::uint32_t>(length);
    m_inputStart = data;
    m_cursor = data;
    m_output = raw;
    if (m_compressMode == kModeUncompressed)
        DecompressMode0();
    else if (m_compressMode == kModeCompressed && m_tableBuilt != 0)
        DecompressMode9();
    return static_cast<int>(m_result);
}

void QTR415Decompress::DecompressMode0()
{
    m_result = m_length;
    if (m_length != m_total)
        return;
    const unsigned char* source = m_inputStart;
    unsigned char* row = m_output + imagelib::RawPixelOffset(m_width, 0, 0);
    for (unsigned y = 0; y < m_height; ++y, source += m_width, row += m_stride)
        std::memcpy(row, source, m_width);
    m_cursor = source;
    m_error = 0;
}

template <void (*Kernel)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*)>
std::uint32_t QTR415Decompress::RunMode9()
{
    Mode9Pass<Kernel> pass(*m_lookup, m_inputStart, m_length);
    const std::uint32_t produced = pass.Run(m_output, m_width, m_height, m_stride, m_fastBound);
    m_cursor = pass.Cursor();
    m_pending = static_cast<std::int8_t>(pass.Pending());
    m_leftover = static_cast<std::int8_t>(pass.Leftover());
    m_dataExhausted = pass.DataExhausted() ? 1 : 0;
    return produced;
}

void QTR415Decompress::DecompressMode9()
{
    m_leftover = 0;
    const std::uint32_t produced = m_simd != 0 ? RunMode9<imagelib::kernels::WriteEightSimd>()
                                               : RunMode9<imagelib::kernels::WriteEightScalar>();
    m_result = produced;
    // Good: every byte taken and at most 64 pixels missing. Symbols past the last row's end
    // are given back before the stop, so `produced` never exceeds the image.
    bool good = m_dataExhausted != 0 && produced + kShortFramePixels >= m_total && produced <= m_totalPlusSeven;
    if (good && m_stillMode != 0 && produced < m_total)
        good = false;
    m_error = good ? 0 : 1;
}
