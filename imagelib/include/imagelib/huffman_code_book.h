// The fixed variable-length code of compressed frames: definition strings and code words.
#pragma once

#include <array>
#include <cstdint>

namespace imagelib {

inline constexpr int kCodeCount = 39;
inline constexpr int kMaxCodeLength = 10;
inline constexpr char kLeafMarker = 9;

// Escape symbols carry an absolute pixel value (symbol - 64) * 8; all others are differences.
inline constexpr int kEscapeFirst = 64;
inline constexpr int kEscapeLast = 95;
inline constexpr int kEscapeStep = 8;
inline constexpr int kEscapeCount = kEscapeLast - kEscapeFirst + 1;
inline constexpr int kEscapePayloadBits = 5;

// A definition string: one byte per code bit (0 or 1, first transmitted bit first), then
// the leaf marker 9, then the symbol byte. Unused trailing bytes are zero.
using CodeDefinition = std::array<char, kMaxCodeLength + 2>;

inline constexpr CodeDefinition code0{0, 9, 0};
inline constexpr CodeDefinition code8{1, 0, 0, 0, 9, 8};
inline constexpr CodeDefinition codeM8{1, 0, 0, 1, 9, -8};
inline constexpr CodeDefinition code3{1, 0, 1, 9, 3};
inline constexpr CodeDefinition codeM3{1, 1, 0, 9, -3};
inline constexpr CodeDefinition code20{1, 1, 1, 0, 0, 9, 20};
inline constexpr CodeDefinition codeM20{1, 1, 1, 1, 9, -20};

// codeadd64 ... codeadd95: 11101 followed by the 5-bit value n - 64.
inline constexpr std::array<CodeDefinition, kEscapeCount> codeadd = [] {
    std::array<CodeDefinition, kEscapeCount> table{};
    for (int i = 0; i < kEscapeCount; ++i) {
        CodeDefinition& d = table[i];
        d = {1, 1, 1, 0, 1};
        for (int bit = 0; bit < kEscapePayloadBits; ++bit)
            d[5 + bit] = static_cast<char>((i >> (kEscapePayloadBits - 1 - bit)) & 1);
        d[10] = kLeafMarker;
        d[11] = static_cast<char>(kEscapeFirst + i);
    }
    return table;
}();

// All definitions in tree-building order.
inline constexpr std::array<CodeDefinition, kCodeCount> kCodeDefinitions = [] {
    std::array<CodeDefinition, kCodeCount> all{code0, code8, codeM8, code3, codeM3, code20, codeM20};
    for (int i = 0; i < kEscapeCount; ++i) all[7 + i] = codeadd[i];
    return all;
}();

struct CodeWord {
    std::uint16_t bits = 0;   // right-aligned, first transmitted bit most significant
    std::uint8_t length = 0;  // 0 for a byte value that is no symbol
};

// Code word of every symbol, indexed by the symbol's byte value.
inline constexpr std::array<CodeWord, 256> kCodeWordBySymbol = [] {
    std::array<CodeWord, 256> words{};
    for (const CodeDefinition& d : kCodeDefinitions) {
        CodeWord word;
        int i = 0;
        for (; d[i] != kLeafMarker; ++i) {
            word.bits = static_cast<std::uint16_t>(word.bits << 1 | d[i]);
            ++word.length;
        }
        words[static_cast<std::uint8_t>(d[i + 1])] = word;
    }
    return words;
}();

inline constexpr CodeWord CodeWordOf(int symbol)
{
    return kCodeWordBySymbol[static_cast<std::uint8_t>(symbol)];
}

// The pixel a symbol gives at a column whose prediction (pixel two columns to the left) is
// `predicted`: escapes set the value, differences are added and clamped to 0 ... 255.
inline constexpr std::uint8_t PixelFromSymbol(std::uint8_t predicted, std::uint8_t symbolByte)
{
    const int symbol = static_cast<signed char>(symbolByte);
    if (symbol >= kEscapeFirst) return static_cast<std::uint8_t>((symbol - kEscapeFirst) * kEscapeStep);
    const int value = predicted + symbol;
    return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

static_assert(CodeWordOf(-8).bits == 0b1001 && CodeWordOf(-8).length == 4);
static_assert(CodeWordOf(95).bits == 0b1110111111 && CodeWordOf(95).length == 10);

}  // namespace imagelib
