// Builds byte strings from written-out bit strings such as "01000000 1110111111" (spaces ignored).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace imagelib::testing {

class BitString {
public:
    BitString& Bits(std::string_view bits)
    {
        for (char c : bits) {
            if (c == ' ') continue;
            if (m_bitCount % 8 == 0) m_bytes.push_back(0);
            if (c == '1') m_bytes.back() |= static_cast<std::uint8_t>(0x80U >> (m_bitCount % 8));
            ++m_bitCount;
        }
        return *this;
    }
    BitString& Repeat(std::string_view bits, int times)
    {
        for (int i = 0; i < times; ++i) Bits(bits);
        return *this;
    }
    std::size_t BitCount() const { return m_bitCount; }
    // The bytes, the last one padded with zero bits.
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_bitCount = 0;
};

}  // namespace imagelib::testing
