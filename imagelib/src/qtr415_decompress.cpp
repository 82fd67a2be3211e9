// Decompressor of camera frames (uncompressed mode 0, compressed mode 9) into the bordered raw image.
#include "imagelib/qtr415_decompress.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

#include "composed_lookup.h"
#include "dpcm_kernels.h"
#include "pixel_kernels.h"
#include "imagelib/huffman_code_book.h"
#include "imagelib/raw_image_layout.h"

namespace {

constexpr unsigned kDefaultWidth = 352;
constexpr unsigned kDefaultHeight = 288;
constexpr unsigned kTotalSlack = 7;

using imagelib::ComposedLookup;

// One pass of the table-driven mode-9 decoder over one frame. It consumes whole bytes: each
// lookup of one byte in the slice that the bits before it select yields the entry whose
// symbols `Pixels` writes, and the slice for the next byte.
class Mode9Pass {
public:
    Mode9Pass(const ComposedLookup& lookup, const unsigned char* data, std::uint32_t length)
        : m_lookup(lookup), m_next(lookup.Next()), m_outcomeWords(lookup.OutcomeWords()), m_cursor(data),
          m_end(data + length)
    {}

    // Decodes into the image area of `raw`; returns the pixels produced.
    template <class Pixels>
    std::uint32_t Run(Pixels& pixels, unsigned char* raw, unsigned width, unsigned height, unsigned stride);

    // The stop came from wanting one byte more than the data holds.
    bool DataExhausted() const { return m_dataExhausted; }
    const unsigned char* Cursor() const { return m_cursor; }
    unsigned Pending() const { return m_count; }
    unsigned Leftover() const { return m_leftover; }

private:
    bool Take(unsigned& byte)
    {
        if (m_cursor == m_end) {
            m_dataExhausted = true;
            return false;
        }
        byte = *m_cursor++;
        return true;
    }

    bool StartRow(unsigned char* row, std::uint32_t& produced);
    template <bool kChecked, class Pixels>
    bool DecodeRow(Pixels& pixels, unsigned char*& out, const unsigned char* rowEnd);
    void EndRow(unsigned v, unsigned width);

    const ComposedLookup& m_lookup;
    const std::uint16_t* const m_next;
    const std::uint32_t* const m_outcomeWords;
    const unsigned char* m_cursor;
    const unsigned char* const m_end;
    bool m_dataExhausted = false;
    // The entry whose symbols are pending: the base of its slice plus its byte.
    std::size_t m_sliceBase = 0;
    std::size_t m_byte = 0;
    std::uint32_t m_word = 0;  // its outcome word
    unsigned m_count = 0;      // pending symbols, at a row's end
    unsigned m_leftover = 0;   // bits of the last byte(s) not yet decoded, at a row's end
};

// Takes a row's two raw samples, which start right after the previous row's last code (at
// byte 0 for the top row), and looks up what follows them.
inline bool Mode9Pass::StartRow(unsigned char* row, std::uint32_t& produced)
{
    const unsigned k = m_leftover;
    const unsigned p = k != 0 ? m_cursor[-1] : 0;  // the last byte taken, holding the k bits
    unsigned g = 0, b = 0;
    if (!Take(g)) return false;
    if (k == 0) {
        row[0] = static_cast<unsigned char>(g);
        ++produced;
        if (!Take(b)) return false;
        row[1] = static_cast<unsigned char>(b);
        ++produced;
        if (!Take(b)) return false;
        m_sliceBase = ComposedLookup::kByteTableBase;
        m_byte = b;
    } else if (k == 8) {
        row[0] = static_cast<unsigned char>(p);
        row[1] = static_cast<unsigned char>(g);
        produced += 2;
        if (!Take(b)) return false;
        m_sliceBase = ComposedLookup::kByteTableBase;
        m_byte = b;
    } else {
        assert(k < 8);
        if (!Take(b)) return false;
        row[0] = static_cast<unsigned char>(p << (8 - k) | g >> k);
        row[1] = static_cast<unsigned char>(g << (8 - k) | b >> k);
        produced += 2;
        m_sliceBase = m_lookup.TailBase(k);
        m_byte = b & ((1U << k) - 1);
    }
    return true;
}

// The last entry reached column v >= width: symbols beyond the row end belong to the next
// row's bits, so give them back.
inline void Mode9Pass::EndRow(unsigned v, unsigned width)
{
    const unsigned char* symbols = m_lookup.Symbols(ComposedLookup::OffsetOf(m_word));
    m_count = ComposedLookup::CountOf(m_word);
    m_leftover = m_lookup.Leftovers()[m_sliceBase + m_byte];
    for (; v > width; --v) m_leftover += imagelib::CodeWordOf(static_cast<signed char>(symbols[--m_count])).length;
}

// Decodes the codes of one row from column 2 on until the row is full (true, `out` at or past
// the row end) or the data ends (false). Unchecked, the caller has proven that the data holds
// more bytes than the row can take, and eight more for the reads ahead.
template <bool kChecked, class Pixels>
inline bool Mode9Pass::DecodeRow(Pixels& pixels, unsigned char*& out, const unsigned char* rowEnd)
{
    // Unchecked, the bytes are read eight at a time and taken from a register, which leaves
    // the load ports to the lookups.
    constexpr unsigned kBatch = !kChecked && std::endian::native == std::endian::little ? 8 : 1;
    // The pending entry as its slice base and byte, which the loop keeps apart (below).
    std::size_t sliceBase = m_sliceBase;
    std::size_t byte = m_byte;
    const unsigned char* cursor = m_cursor;
    bool complete = true;
    bool full = false;
    std::uint32_t word;
    while (!full) {
        std::uint64_t ahead = 0;
        if constexpr (kBatch > 1) std::memcpy(&ahead, cursor, sizeof(ahead));
#pragma GCC unroll 8
        for (unsigned k = 0; k < kBatch; ++k) {
            word = m_outcomeWords[sliceBase + byte];
            const unsigned count = ComposedLookup::CountOf(word);
            pixels.Write(out, ComposedLookup::OffsetOf(word), count);
            out += count;
            if (out >= rowEnd) {
                cursor += kBatch > 1 ? k : 0;
                full = true;
                break;
            }
            if (kChecked && cursor == m_end) {
                complete = false;
                full = true;
                break;
            }
            // The next slice base is read from the entries of this byte, whose address does not
            // wait for the lookup before, indexed by the slice base that lookup gave: one load per
            // byte in the chain of lookups, with no add after it. The empty asm keeps the compiler
            // from adding the two indices first, which would put the add back into the chain.
            const std::uint16_t* entriesOfByte = m_next + byte;
            asm("" : "+r"(entriesOfByte));
            sliceBase = entriesOfByte[sliceBase];
            if constexpr (kBatch > 1) {
                byte = ahead & 0xFF;
                ahead >>= 8;
            } else {
                byte = *cursor++;
            }
        }
        if (kBatch > 1 && !full) cursor += kBatch;
    }
    m_sliceBase = sliceBase;
    m_byte = byte;
    m_word = word;
    m_cursor = cursor;
    if (!complete) m_dataExhausted = true;
    return complete;
}

template <class Pixels>
inline std::uint32_t Mode9Pass::Run(Pixels& pixels, unsigned char* raw, unsigned width, unsigned height,
                                    unsigned stride)
{
    // While a row is decoded, fewer than its width - 2 codes are complete before every byte
    // taken, so it takes at most 10 * (width - 3) + 9 bits past its first lookup. The unchecked
    // loop reads up to seven bytes past the last one it takes.
    const std::size_t rowBytes = (imagelib::kMaxCodeLength * width + 7) / 8 + 2;
    std::uint32_t produced = 0;
    unsigned char* row = raw + imagelib::RawPixelOffset(width, 0, 0);
    for (unsigned y = 0;; row += stride) {
        if (!StartRow(row, produced)) return produced;
        pixels.StartRow(row);
        unsigned char* out = row + 2;
        const unsigned char* const rowEnd = row + width;
        const bool complete = static_cast<std::size_t>(m_end - m_cursor) >= rowBytes + sizeof(std::uint64_t)
                                  ? DecodeRow<false>(pixels, out, rowEnd)
                                  : DecodeRow<true>(pixels, out, rowEnd);
        if (!complete) return produced + static_cast<std::uint32_t>(out - row) - 2;
        EndRow(static_cast<unsigned>(out - row), width);
        produced += width - 2;
        if (++y == height) {
            // The image is full: the frame is good only if no byte is left over.
            m_dataExhausted = m_cursor == m_end;
            return produced;
        }
    }
}

}  // namespace

QTR415Decompress::QTR415Decompress()
    : m_table(new (std::nothrow) CHuffmanTreeTable), m_kernels(&imagelib::DefaultKernels()),
      m_lookup(new (std::nothrow) imagelib::ComposedLookup)
{
    SetRes(kDefaultWidth, kDefaultHeight);
}

QTR415Decompress::~QTR415Decompress() = default;

bool QTR415Decompress::SelectKernelSet(const char* name)
{
    const imagelib::PixelKernelSet* set = imagelib::FindKernels(name);
    if (set == nullptr) return false;
    m_kernels = set;
    return true;
}

const char* QTR415Decompress::KernelSetName() const
{
    return m_kernels->name;
}

void QTR415Decompress::SetRes(unsigned short width, unsigned short height)
{
    m_width = width;
    m_height = height;
    m_total = static_cast<std::uint32_t>(width) * height;
    m_stride = static_cast<std::uint16_t>(width + 2 * imagelib::kRawBorder);
    m_totalPlusSeven = m_total + kTotalSlack;
}

bool QTR415Decompress::SetCompressMode(unsigned char mode)
{
    m_compressMode = mode;
    if (m_treeBuilt == 0 && m_table != nullptr) m_treeBuilt = m_table->CreatHuffmenTree() ? 1 : 0;
    if (mode != kModeUncompressed && m_tableBuilt == 0) {
        const bool built = m_treeBuilt != 0 && m_table->CreatHuffmanTreeTable(mode) && m_lookup != nullptr &&
                           m_lookup->Build(*m_table);
        m_tableBuilt = built ? 1 : 0;
        return built;
    }
    return true;
}

int QTR415Decompress::image_Decompress(unsigned char* data, unsigned char* raw, unsigned long length, bool /*flag*/)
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
    if (m_length != m_total) return;
    const unsigned char* source = m_inputStart;
    unsigned char* row = m_output + imagelib::RawPixelOffset(m_width, 0, 0);
    for (unsigned y = 0; y < m_height; ++y, source += m_width, row += m_stride) std::memcpy(row, source, m_width);
    m_cursor = source;
    m_error = 0;
}

template <class Pixels>
std::uint32_t QTR415Decompress::RunMode9()
{
    Pixels pixels(*m_lookup);
    Mode9Pass pass(*m_lookup, m_inputStart, m_length);
    const std::uint32_t produced = pass.Run(pixels, m_output, m_width, m_height, m_stride);
    m_cursor = pass.Cursor();
    m_pending = static_cast<std::int8_t>(pass.Pending());
    m_leftover = static_cast<std::int8_t>(pass.Leftover());
    m_dataExhausted = pass.DataExhausted() ? 1 : 0;
    return produced;
}

#if defined(__x86_64__)
// Built for AVX with every call inlined, so that the vector writer's code joins the loop.
[[gnu::target("avx"), gnu::flatten]] std::uint32_t QTR415Decompress::RunMode9Vector()
{
    return RunMode9<imagelib::kernels::VectorPixels>();
}
#else
std::uint32_t QTR415Decompress::RunMode9Vector()
{
    return RunMode9<imagelib::kernels::ScalarPixels>();
}
#endif

void QTR415Decompress::DecompressMode9()
{
    m_leftover = 0;
    const std::uint32_t produced = m_kernels->decoderPixels == imagelib::DecoderPixels::kAvx
                                       ? RunMode9Vector()
                                       : RunMode9<imagelib::kernels::ScalarPixels>();
    m_result = produced;
    // Good: every byte taken and at most 64 pixels missing. Symbols past the last row's end
    // are given back before the stop, so `produced` never exceeds the image.
    bool good = m_dataExhausted != 0 && produced + kShortFramePixels >= m_total && produced <= m_totalPlusSeven;
    if (good && m_stillMode != 0 && produced < m_total) good = false;
    m_error = good ? 0 : 1;
}
