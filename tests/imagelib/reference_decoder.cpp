// Plain bit-at-a-time tree-walking decoder of compressed frames, the yardstick for the table decoder.
#include "reference_decoder.h"

#include "imagelib/huffman_code_book.h"

namespace imagelib::testing {

namespace {

// A frame may end up to this many pixels short and still count as good, except in still mode.
constexpr std::uint32_t kShortFramePixels = 64;

// Reads most significant bit first; it checks no bounds, so callers test ByteExists or BitExists
// before each read.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : m_data(data) {}

    std::size_t Position() const { return m_position; }
    // Bytes holding any consumed bit; e.g. position 30 touches 4 bytes.
    std::size_t BytesTouched() const { return (m_position + 7) / 8; }
    bool ByteExists(std::size_t index) const { return index < m_data.size(); }
    bool BitExists() const { return m_position < m_data.size() * 8; }
    unsigned Bit()
    {
        const unsigned bit = (m_data[m_position / 8] >> (7 - m_position % 8)) & 1U;
        ++m_position;
        return bit;
    }
    unsigned Byte()
    {
        unsigned value = 0;
        // Reads 8 bits one at a time, so an unaligned position takes its byte from two source
        // bytes.
        for (int i = 0; i < 8; ++i) value = value << 1 | Bit();
        return value;
    }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_position = 0;
};

// Decodes row after row; false when the data ran out first.
bool DecodeRows(const TreeNode* root, BitReader& bits, unsigned width, unsigned height, ReferenceResult& result)
{
    for (unsigned y = 0; y < height; ++y) {
        std::uint8_t* row = result.image.data() + std::size_t{y} * width;
        const std::size_t byte = bits.Position() / 8;
        // When aligned, each raw sample fills its own byte, so the first is produced even when the
        // second byte is missing.
        if (bits.Position() % 8 == 0) {
            if (!bits.ByteExists(byte)) return false;
            row[0] = static_cast<std::uint8_t>(bits.Byte());
            ++result.pixels;
            if (!bits.ByteExists(byte + 1)) return false;
            row[1] = static_cast<std::uint8_t>(bits.Byte());
            ++result.pixels;
        } else {
            // When unaligned, the two samples span three bytes and both are produced only once the
            // third exists; e.g. position 30 covers bits 30..45, bytes 3 to 5.
            if (!bits.ByteExists(byte + 2)) return false;
            row[0] = static_cast<std::uint8_t>(bits.Byte());
            row[1] = static_cast<std::uint8_t>(bits.Byte());
            result.pixels += 2;
        }
        for (unsigned x = 2; x < width; ++x) {
            const TreeNode* node = root;
            // 0 goes left and 1 goes right until a leaf; a code cut off by the end of data returns
            // false without producing its pixel.
            while (!node->IsLeaf()) {
                if (!bits.BitExists()) return false;
                node = bits.Bit() != 0 ? node->right : node->left;
            }
            // The prediction is the same-colour pixel two columns back.
            row[x] = PixelFromSymbol(row[x - 2], static_cast<std::uint8_t>(node->value));
            ++result.pixels;
        }
    }
    return true;
}

}  // namespace

ReferenceResult ReferenceDecodeMode9(const TreeNode* root, std::span<const std::uint8_t> data, unsigned width,
                                     unsigned height, bool stillMode)
{
    ReferenceResult result;
    result.image.assign(std::size_t{width} * height, 0);
    BitReader bits(data);
    const bool complete = DecodeRows(root, bits, width, height, result);
    const std::uint32_t total = width * height;
    // Running out of data is the good stop; a full image with whole bytes left over is not.
    const bool exhausted = !complete || bits.BytesTouched() == data.size();
    result.error = !(exhausted && result.pixels + kShortFramePixels >= total && (!stillMode || result.pixels == total));
    return result;
}

}  // namespace imagelib::testing
