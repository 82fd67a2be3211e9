// Property test: the table-driven decoder agrees with the bit-at-a-time reference on random streams,
// with the pixel writer of every kernel set in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imagelib/bit_writer.h"
#include "imagelib/huffman_code_book.h"
#include "imagelib/kernel_sets.h"
#include "imagelib/qtr415_decompress.h"
#include "imagelib/raw_image_layout.h"
#include "reference_decoder.h"

namespace imagelib::testing {
namespace {

// Cases per run; CAMDEV_PROPERTY_CASES raises it for soak runs.
long CaseCount()
{
    // Unset, the run has 3000 cases; std::atol parses the variable, so text that is not a number
    // gives 0 cases.
    const char* value = std::getenv("CAMDEV_PROPERTY_CASES");
    return value != nullptr ? std::atol(value) : 3000;
}

// A stream of the right shape (raw samples, then codes) for a random picture, then damaged.
std::vector<std::uint8_t> ShapedStream(std::mt19937& rng, unsigned width, unsigned height)
{
    // With codes of at most 10 bits, as in the written code book, a row takes 16 raw bits plus at
    // most 10 bits per coded sample, which is under 2 bytes a pixel; a 12x1 picture needs 116
    // bits, 15 bytes, against 40 allocated.
    std::vector<std::uint8_t> bytes(width * height * 2 + 16);
    BitWriter writer(bytes);
    // pick is a percentage: below 20 it gives an escape symbol, otherwise one of the seven
    // differences by p % 7, so p = 45 gives 45 % 7 = 3 and the difference 8.
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 99), escape(kEscapeFirst, kEscapeLast);
    constexpr int kDifferences[] = {0, 3, -3, 8, -8, 20, -20};
    for (unsigned y = 0; y < height; ++y) {
        // The first two samples of each row go out as plain 8-bit values, which is why the coded
        // loop starts at x = 2.
        writer.Put(static_cast<std::uint32_t>(byte(rng)), 8);
        writer.Put(static_cast<std::uint32_t>(byte(rng)), 8);
        for (unsigned x = 2; x < width; ++x) {
            const int p = pick(rng);
            const int symbol = p < 20 ? escape(rng) : kDifferences[p % 7];
            const CodeWord word = CodeWordOf(symbol);
            writer.Put(word.bits, word.length);
        }
    }
    bytes.resize(writer.Finish());
    // One stream in five each is left whole, cut short by up to 23 bytes, lengthened by one random
    // byte, given one flipped bit, or cut to a random percentage of its length, possibly to
    // nothing.
    switch (pick(rng) % 5) {
    case 0: break;
    // std::min keeps the cut from exceeding the size, so the unsigned subtraction cannot wrap.
    case 1: bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), pick(rng) % 24)); break;
    case 2: bytes.push_back(static_cast<std::uint8_t>(byte(rng))); break;
    // pick is at most 99, so the index stays below the size.
    case 3: bytes[pick(rng) * bytes.size() / 100] ^= static_cast<std::uint8_t>(1U << (pick(rng) % 8)); break;
    default: bytes.resize(pick(rng) * bytes.size() / 100); break;
    }
    return bytes;
}

// Unstructured input of 0 to w*h*3/8+4 random bytes, empty streams included; a 12x4 picture gets 0
// to 22 bytes.
std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, unsigned width, unsigned height)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<unsigned> length(0, width * height * 3 / 8 + 4);
    std::vector<std::uint8_t> bytes(length(rng));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
    return bytes;
}

TEST(DecoderProperty, TableDecoderMatchesReferenceAndStaysInItsBuffer)
{
    // Guard bytes of 0x5A lie before and after the image; kRowSlack is how many bytes past each
    // row's end the writers may touch.
    constexpr std::size_t kGuard = 64;
    constexpr std::uint8_t kGuardValue = 0x5A;
    constexpr unsigned kRowSlack = 7;
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<unsigned> halfWidth(6, 40), height(1, 12), coin(0, 1);
    QTR415Decompress decoder;
    ASSERT_TRUE(decoder.SetCompressMode(9));
    CHuffmanTreeTable tree;
    ASSERT_TRUE(tree.CreatHuffmenTree());
    const std::vector<std::string> sets = AvailableKernelSets();
    long good = 0;
    const long cases = CaseCount();
    for (long n = 0; n < cases; ++n) {
        const std::string& set = sets[static_cast<std::size_t>(n) % sets.size()];
        ASSERT_TRUE(decoder.SelectKernelSet(set.c_str()));
        // Widths are even, from 12 to 80; the height then grows until the picture has at least
        // kMinPixels.
        const unsigned w = 2 * halfWidth(rng);
        unsigned h = height(rng);
        while (w * h < kMinPixels) ++h;
        const bool still = coin(rng) != 0;
        const std::vector<std::uint8_t> data = coin(rng) != 0 ? ShapedStream(rng, w, h) : RandomBytes(rng, w, h);

        decoder.SetRes(static_cast<unsigned short>(w), static_cast<unsigned short>(h));
        decoder.SetIsDual_DSC_ModeActive(still);
        std::vector<std::uint8_t> buffer(RawImageBytes(w, h) + 2 * kGuard, kGuardValue);
        std::uint8_t* raw = buffer.data() + kGuard;
        // The decoder gets its own copy of the stream, while the reference reads data.
        std::vector<std::uint8_t> input = data;
        const int pixels = decoder.image_Decompress(input.data(), raw, input.size(), false);
        const ReferenceResult expected = ReferenceDecodeMode9(tree.Root(), data, w, h, still);

        const auto where = ::testing::Message() << "case " << n << " set " << set << " " << w << "x" << h << " still "
                                                << still << " bytes " << data.size();
        ASSERT_EQ(pixels, static_cast<int>(expected.pixels)) << where;
        ASSERT_EQ(decoder.GetIsVLCError(), expected.error) << where;
        // Decoded pixel i sits at column i % w and row i / w of the raw layout; only the pixels
        // the reference produced are compared.
        for (std::uint32_t i = 0; i < expected.pixels; ++i)
            ASSERT_EQ(raw[RawPixelOffset(w, i % w, i / w)], expected.image[i]) << where << " pixel " << i;
        // Writes stay in the image rows and the seven bytes after each.
        std::vector<bool> writable(buffer.size(), false);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w + kRowSlack; ++x) writable[kGuard + RawPixelOffset(w, 0, y) + x] = true;
        // Any byte outside the rows and their slack, the guards included, must still hold the
        // guard value.
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (!writable[i]) {
                ASSERT_EQ(buffer[i], kGuardValue) << where << " byte " << i;
            }
        }
        good += expected.error ? 0 : 1;
    }
    // The generator must reach the good end as well as the errors.
    EXPECT_GT(good, cases / 20);
    EXPECT_LT(good, cases - cases / 20);
}

}  // namespace
}  // namespace imagelib::testing
