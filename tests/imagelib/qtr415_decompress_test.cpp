// Tests of the frame decompressor: the compressed format's rules, the end rule and mode 0.
#include "imagelib/qtr415_decompress.h"

#include <gtest/gtest.h>

#include <vector>

#include "bit_string.h"
#include "imagelib/raw_image_layout.h"

namespace imagelib::testing {
namespace {

class Decompress : public ::testing::Test {
protected:
    // Fills the whole raw buffer, border included, with 0xAA, so any byte the decoder leaves alone
    // can be seen. The ASSERT here ends only this helper, not the calling test.
    void Configure(unsigned width, unsigned height, unsigned char mode = 9, bool still = false)
    {
        m_width = width;
        decoder.SetRes(static_cast<unsigned short>(width), static_cast<unsigned short>(height));
        ASSERT_TRUE(decoder.SetCompressMode(mode));
        decoder.SetIsDual_DSC_ModeActive(still);
        raw.assign(RawImageBytes(width, height), 0xAA);
    }
    int Decode(std::vector<std::uint8_t> data)
    {
        return decoder.image_Decompress(data.data(), raw.data(), data.size(), false);
    }
    // Image coordinates go through RawPixelOffset into the bordered buffer.
    std::uint8_t Pixel(unsigned x, unsigned y) const { return raw[RawPixelOffset(m_width, x, y)]; }
    std::vector<std::uint8_t> Row(unsigned y, unsigned count) const
    {
        std::vector<std::uint8_t> row;
        for (unsigned x = 0; x < count; ++x) row.push_back(Pixel(x, y));
        return row;
    }

    QTR415Decompress decoder;
    std::vector<std::uint8_t> raw;
    unsigned m_width = 0;
};

// 16 x 8: every row is 64, 80 raw, then fourteen zero codes (30 bits a row, 30 bytes).
BitString SixteenByEightExample()
{
    BitString bits;
    // Each row holds two 8-bit raw samples, 64 (01000000) and 80 (01010000), then fourteen 1-bit
    // zero codes for columns 2..15.
    for (int row = 0; row < 8; ++row) bits.Bits("01000000 01010000").Repeat("0", 14);
    return bits;
}

TEST_F(Decompress, SixteenByEightExampleDecodesEveryRowAndRowsStartMidByte)
{
    Configure(16, 8);
    const BitString bits = SixteenByEightExample();
    ASSERT_EQ(bits.Bytes().size(), 30u);
    // Row 1 starts at bit 30, so its 64 straddles bytes 3 and 4: bits 30-31 "01" make byte 3 0x01;
    // row 2 starts at bit 60, giving byte 7 0x04.
    EXPECT_EQ(std::vector<std::uint8_t>(bits.Bytes().begin(), bits.Bytes().begin() + 8),
              (std::vector<std::uint8_t>{0x40, 0x50, 0x00, 0x01, 0x01, 0x40, 0x00, 0x04}));
    EXPECT_EQ(Decode(bits.Bytes()), 128);
    EXPECT_FALSE(decoder.GetIsVLCError());
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 16; ++x) ASSERT_EQ(Pixel(x, y), x % 2 == 0 ? 64 : 80) << x << "," << y;
}

// All 128 pixels decode, but a whole unused byte after them counts as an error.
TEST_F(Decompress, ByteLeftOverAfterFullImageIsError)
{
    Configure(16, 8);
    std::vector<std::uint8_t> data = SixteenByEightExample().Bytes();
    data.push_back(0x00);
    EXPECT_EQ(Decode(data), 128);
    EXPECT_TRUE(decoder.GetIsVLCError());
}

TEST_F(Decompress, EscapesSetTheValueWhateverThePrediction)
{
    Configure(16, 4);
    BitString bits;
    // The two escapes set columns 2 and 3; the zero codes after them keep those values for each
    // colour, so the last column of every row is 0.
    for (int row = 0; row < 4; ++row) bits.Bits("01000000 01010000").Bits("1110111111 1110100000").Repeat("0", 12);
    EXPECT_EQ(Decode(bits.Bytes()), 64);
    EXPECT_FALSE(decoder.GetIsVLCError());
    EXPECT_EQ(Row(0, 6), (std::vector<std::uint8_t>{64, 80, 248, 0, 248, 0}));
    EXPECT_EQ(Row(3, 16).back(), 0);
}

// Column 2 takes 2 - 20 and clamps to 0, column 3 takes 250 + 20 and clamps to 255, and the zero
// codes keep them.
TEST_F(Decompress, DifferencesClampAtBothEnds)
{
    Configure(16, 4);
    BitString bits;
    for (int row = 0; row < 4; ++row)
        bits.Bits("00000010 11111010").Bits("1111 11100").Repeat("0", 12);  // 2, 250, -20, +20
    EXPECT_EQ(Decode(bits.Bytes()), 64);
    EXPECT_FALSE(decoder.GetIsVLCError());
    EXPECT_EQ(Row(2, 6), (std::vector<std::uint8_t>{2, 250, 0, 255, 0, 255}));
}

TEST_F(Decompress, EveryDifferenceCodeAddsItsSymbol)
{
    Configure(16, 4);
    BitString bits;
    for (int row = 0; row < 4; ++row)  // 100, 100, then 0, +8, -8, +3, -3, +20, -20 on the even column
        bits.Bits("01100100 01100100").Bits("0 0 1000 0 1001 0 101 0 110 0 11100 0 1111 0");
    EXPECT_EQ(Decode(bits.Bytes()), 64);
    EXPECT_FALSE(decoder.GetIsVLCError());
    EXPECT_EQ(Row(1, 16), (std::vector<std::uint8_t>{100, 100, 100, 100, 108, 100, 100, 100, 103, 100, 100, 100, 120,
                                                     100, 100, 100}));
}

// 16 x 8 whose fourth row ends in an escape on the last byte boundary of the first 64 pixels:
// 17 bytes give exactly 64 pixels, 16 bytes leave that escape incomplete (63 pixels).
std::vector<std::uint8_t> FrameCutAfter(std::size_t bytes)
{
    BitString bits;
    // 16 raw bits, a 4-bit and a 5-bit code, then twelve zero codes: 37 bits.
    bits.Bits("01000000 01010000").Bits("1000 11100").Repeat("0", 12);  // row 0: 37 bits
    bits.Repeat("01000000 01010000 00000000000000", 2);                 // rows 1, 2: 60 bits
    bits.Bits("01000000 01010000").Repeat("0", 13).Bits("1110111111");  // row 3: 39 bits
    // Checks that row 3's escape ends exactly at the end of byte 17.
    EXPECT_EQ(bits.BitCount(), 17u * 8);
    bits.Repeat("01000000 01010000 00000000000000", 4);
    std::vector<std::uint8_t> data = bits.Bytes();
    data.resize(bytes);
    return data;
}

// 64 pixels are missing out of 128; a shortfall of up to 64 pixels is accepted outside still mode.
TEST_F(Decompress, FrameShortBySixtyFourPixelsDecodes)
{
    Configure(16, 8);
    EXPECT_EQ(Decode(FrameCutAfter(17)), 64);
    EXPECT_FALSE(decoder.GetIsVLCError());
    EXPECT_EQ(Pixel(15, 3), 248);
}

// With one byte fewer, row 3's escape is incomplete, giving 63 pixels, 65 short, which is an
// error.
TEST_F(Decompress, FrameShortBySixtyFivePixelsIsError)
{
    Configure(16, 8);
    EXPECT_EQ(Decode(FrameCutAfter(16)), 63);
    EXPECT_TRUE(decoder.GetIsVLCError());
}

// Still mode rejects any shortfall, even the 64-pixel one, yet a complete frame still decodes
// without error.
TEST_F(Decompress, StillPictureModeRejectsAnyShortFrame)
{
    Configure(16, 8, 9, true);
    EXPECT_EQ(Decode(FrameCutAfter(17)), 64);
    EXPECT_TRUE(decoder.GetIsVLCError());
    EXPECT_EQ(Decode(FrameCutAfter(16)), 63);
    EXPECT_TRUE(decoder.GetIsVLCError());
    EXPECT_EQ(Decode(SixteenByEightExample().Bytes()), 128);
    EXPECT_FALSE(decoder.GetIsVLCError());
}

TEST_F(Decompress, EmptyAndOneByteFramesAreErrors)
{
    Configure(16, 8);
    EXPECT_EQ(Decode({}), 0);
    EXPECT_TRUE(decoder.GetIsVLCError());
    // The single byte 0x40 yields row 0's first raw sample alone (1 pixel), far too short, so it
    // is an error.
    EXPECT_EQ(Decode({0x40}), 1);
    EXPECT_TRUE(decoder.GetIsVLCError());
}

// Rows of 30 + 3r bits (r codes of +8 instead of 0) end at every kind of bit offset.
TEST_F(Decompress, RowsEndingMidByteHandTheirBitsToTheNextRow)
{
    Configure(16, 8);
    BitString bits;
    for (int r = 0; r < 8; ++r) {
        // Values differ per row, so a row read from the wrong bit offset shows up in its first two
        // pixels.
        const std::uint8_t even = static_cast<std::uint8_t>(10 * r + 1), odd = static_cast<std::uint8_t>(200 - r);
        std::string raw;
        for (std::uint8_t v : {even, odd})
            for (int b = 7; b >= 0; --b) raw += ((v >> b) & 1) ? '1' : '0';
        // r codes of +8 and 14 - r zero codes still fill exactly columns 2..15.
        bits.Bits(raw).Repeat("1000", r).Repeat("0", 14 - r);
    }
    EXPECT_EQ(Decode(bits.Bytes()), 128);
    EXPECT_FALSE(decoder.GetIsVLCError());
    for (unsigned r = 0; r < 8; ++r) {
        EXPECT_EQ(Pixel(0, r), 10 * r + 1);
        EXPECT_EQ(Pixel(1, r), 200 - r);
        // Columns 2 ... r + 1 each add 8 to their colour's running value.
        const unsigned evenAdds = (r + 1) / 2, oddAdds = r / 2;
        // Example r = 3: columns 2, 3 and 4 add 8, two of them even (2, 4) and one odd (3), so
        // pixel 14 is 31 + 16 = 47.
        EXPECT_EQ(Pixel(14, r), 10 * r + 1 + 8 * evenAdds);
        EXPECT_EQ(Pixel(15, r), 200 - r + 8 * oddAdds);
    }
}

TEST_F(Decompress, ModeZeroCopiesRowsIntoTheImageArea)
{
    Configure(16, 4, 0);
    std::vector<std::uint8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Decode(data), 64);
    EXPECT_FALSE(decoder.GetIsVLCError());
    EXPECT_EQ(Pixel(0, 0), 0);
    EXPECT_EQ(Pixel(15, 3), 63);
    // The byte before pixel (0, 0) and the one just after pixel (15, 0) belong to the border and
    // must stay 0xAA.
    EXPECT_EQ(raw[RawPixelOffset(16, 0, 0) - 1], 0xAA);  // border untouched
    EXPECT_EQ(raw[RawPixelOffset(16, 16, 0)], 0xAA);
}

TEST_F(Decompress, ModeZeroOneByteShortIsError)
{
    Configure(16, 4, 0);
    // One byte short gives 63 pixels with an error, and pixel (0, 0) stays 0xAA, so nothing is
    // written to the image.
    EXPECT_EQ(Decode(std::vector<std::uint8_t>(63, 7)), 63);
    EXPECT_TRUE(decoder.GetIsVLCError());
    EXPECT_EQ(Pixel(0, 0), 0xAA);
}

TEST_F(Decompress, UnsupportedResolutionIsRejectedWithoutDecoding)
{
    for (auto [w, h] : {std::pair{10u, 8u}, {13u, 8u}, {12u, 5u}}) {
        Configure(w, h);
        // The decoder returns 0, sets the error flag and leaves every byte of the raw buffer as
        // 0xAA.
        EXPECT_EQ(Decode(std::vector<std::uint8_t>(100, 0)), 0) << w << "x" << h;
        EXPECT_TRUE(decoder.GetIsVLCError());
        EXPECT_EQ(raw, std::vector<std::uint8_t>(RawImageBytes(w, h), 0xAA));
    }
}

TEST(DecompressSetup, CompressedModeNeedsItsTablesAndUnknownModesFail)
{
    QTR415Decompress decoder;
    decoder.SetRes(16, 8);
    std::vector<std::uint8_t> data = SixteenByEightExample().Bytes();
    std::vector<std::uint8_t> raw(RawImageBytes(16, 8));
    EXPECT_TRUE(decoder.SetCompressMode(0));
    EXPECT_FALSE(decoder.SetCompressMode(3));  // no tables exist for other compressed modes
    // Mode 0 would have copied the 30 bytes and returned 30, so the result 0 shows that the
    // refused mode did not leave mode 0 in force.
    EXPECT_EQ(decoder.image_Decompress(data.data(), raw.data(), data.size(), false), 0);
    EXPECT_TRUE(decoder.GetIsVLCError());
    EXPECT_TRUE(decoder.SetCompressMode(9));
    EXPECT_EQ(decoder.image_Decompress(data.data(), raw.data(), data.size(), false), 128);
    EXPECT_FALSE(decoder.GetIsVLCError());
}

// With no SetRes or SetCompressMode call, the decoder takes 352x288 uncompressed data.
TEST(DecompressSetup, DefaultsToCifUncompressed)
{
    QTR415Decompress decoder;
    std::vector<std::uint8_t> data(352 * 288, 5);
    std::vector<std::uint8_t> raw(RawImageBytes(352, 288));
    EXPECT_EQ(decoder.image_Decompress(data.data(), raw.data(), data.size(), false), 352 * 288);
    EXPECT_FALSE(decoder.GetIsVLCError());
    EXPECT_EQ(raw[RawPixelOffset(352, 351, 287)], 5);
}

}  // namespace
}  // namespace imagelib::testing
