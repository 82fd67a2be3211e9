// Encoder of compressed (mode 9) frames: the camera's side of the format.
#include "imagelib/mode9_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "imagelib/bit_writer.h"
#include "imagelib/huffman_code_book.h"
#include "imagelib/raw_image_layout.h"

namespace imagelib {

namespace {

// Difference symbols by increasing code length, so that ties go to the shorter code.
constexpr int kDifferenceSymbols[] = {0, 3, -3, 8, -8, -20, 20};
// The first two samples of each row are sent as plain 8-bit values.
constexpr unsigned kRawSampleBits = 8;

}  // namespace

Mode9Encoder::Mode9Encoder(int escapeThreshold)
{
    // Fills m_choice, a 256 x 256 table giving the symbol to emit for each predicted value and
    // target pixel.
    for (int predicted = 0; predicted < 256; ++predicted) {
        for (int target = 0; target < 256; ++target) {
            int best = 0;
            int bestError = 256;
            for (int symbol : kDifferenceSymbols) {
                const int error = std::abs(
                    PixelFromSymbol(static_cast<std::uint8_t>(predicted), static_cast<std::uint8_t>(symbol)) - target);
                // A strict comparison keeps the earlier symbol on ties, which favours the shorter
                // code.
                if (error < bestError) {
                    best = symbol;
                    bestError = error;
                }
            }
            // An escape level is tried only when no difference symbol comes within
            // escapeThreshold; the level is the target divided by kEscapeStep, rounded to nearest
            // and capped at the last level.
            if (bestError > escapeThreshold) {
                const int level = std::min((target + kEscapeStep / 2) / kEscapeStep, kEscapeCount - 1);
                // The escape replaces the difference symbol only if it is strictly closer to the
                // target.
                if (std::abs(level * kEscapeStep - target) < bestError) best = kEscapeFirst + level;
            }
            m_choice[predicted * 256 + target] = static_cast<std::uint8_t>(best);
        }
    }
}

std::size_t Mode9Encoder::MaxEncodedSize(unsigned width, unsigned height)
{
    // Each row costs 16 raw bits plus at most kMaxCodeLength bits for each remaining column;
    // widths of 2 or less cost only the raw bits.
    const std::size_t rowBits = 2 * kRawSampleBits + std::size_t{width > 2 ? width - 2 : 0} * kMaxCodeLength;
    // Rows are not byte-aligned, so the total is rounded up to whole bytes once, e.g. 13 bits
    // become 2 bytes.
    return (rowBits * height + 7) / 8;
}

std::size_t Mode9Encoder::Encode(const ImageView& image, std::span<std::uint8_t> out,
                                 std::uint8_t* reconstruction) const
{
    if (!IsSupportedResolution(image.width, image.height)) return 0;
    BitWriter writer(out);
    for (unsigned y = 0; y < image.height; ++y) {
        const std::uint8_t* source = image.pixels + y * image.stride;
        // The reconstruction is optional; its rows are packed width apart.
        std::uint8_t* rebuilt = reconstruction != nullptr ? reconstruction + std::size_t{y} * image.width : nullptr;
        // Reconstructed pixel of the same colour filter two columns to the left, by column parity.
        std::uint8_t last[2] = {source[0], source[1]};
        writer.Put(source[0], kRawSampleBits);
        writer.Put(source[1], kRawSampleBits);
        if (rebuilt != nullptr) {
            rebuilt[0] = source[0];
            rebuilt[1] = source[1];
        }
        for (unsigned x = 2; x < image.width; ++x) {
            // Taking a reference means the update on the line below feeds the next pixel of the
            // same parity. That update uses the rebuilt value, not the source, so each prediction
            // matches what PixelFromSymbol reproduces.
            std::uint8_t& predicted = last[x & 1];
            const std::uint8_t symbol = m_choice[predicted * 256 + source[x]];
            const CodeWord word = kCodeWordBySymbol[symbol];
            writer.Put(word.bits, word.length);
            predicted = PixelFromSymbol(predicted, symbol);
            if (rebuilt != nullptr) rebuilt[x] = predicted;
        }
    }
    // Returns the number of bytes used for all rows.
    return writer.Finish();
}

}  // namespace imagelib
