// Packs variable-length codes into bytes, most significant bit first.
#include "imagelib/bit_writer.h"

namespace imagelib {

// Appends the low length bits of bits below those already pending; for length 3 and bits 0b1101
// only 0b101 goes in. Flushing once 32 bits are pending keeps the accumulator from filling up
// between calls.
void BitWriter::Put(std::uint32_t bits, unsigned length)
{
    m_accumulator = m_accumulator << length | (bits & ((std::uint64_t{1} << length) - 1));
    m_bitCount += length;
    if (m_bitCount >= 32) Flush();
}

void BitWriter::Flush()
{
    // Emits the top 8 pending bits as each byte. Leftover bits stay in the accumulator. A full
    // output drops what is pending and sets the overflow flag.
    for (; m_bitCount >= 8; m_bitCount -= 8) {
        if (m_written == m_out.size()) {
            m_overflow = true;
            m_bitCount = 0;
            return;
        }
        m_out[m_written++] = static_cast<std::uint8_t>(m_accumulator >> (m_bitCount - 8));
    }
}

std::size_t BitWriter::Finish()
{
    // Zero-pads to a byte boundary, so 13 pending bits get 3. The result is 0 after any overflow.
    const unsigned padding = (8 - m_bitCount % 8) % 8;
    m_accumulator <<= padding;
    m_bitCount += padding;
    Flush();
    return m_overflow ? 0 : m_written;
}

}  // namespace imagelib
