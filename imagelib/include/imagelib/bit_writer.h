// Packs variable-length codes into bytes, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace imagelib {

class BitWriter {
public:
    explicit BitWriter(std::span<std::uint8_t> out) : m_out(out) {}

    // Appends the low `length` bits of `bits` (1 ... 32), first transmitted bit most significant.
    void Put(std::uint32_t bits, unsigned length);
    // Pads the last byte with zero bits; returns the bytes written, or 0 if `out` was too small.
    std::size_t Finish();

private:
    void Flush();

    std::span<std::uint8_t> m_out;
    std::size_t m_written = 0;
    std::uint64_t m_accumulator = 0;
    unsigned m_bitCount = 0;
    bool m_overflow = false;
};

}  // namespace imagelib
