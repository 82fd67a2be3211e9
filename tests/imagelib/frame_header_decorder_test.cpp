// Tests of the frame-header parser and of the builder the camera uses.
#include "imagelib/frame_header_decorder.h"

#include <gtest/gtest.h>

#include <array>

#include "imagelib/frame_header_builder.h"

namespace imagelib::testing {
namespace {

TEST(FrameHeaderDecorder, AllValuesZeroBeforeTheFirstParse)
{
    const CFrameHeaderDecorder parser;
    EXPECT_EQ(parser.FF_FULL(), 0);
    EXPECT_EQ(parser.AG_FLAG(), 0);
    EXPECT_EQ(parser.AE_FLAG(), 0);
    EXPECT_EQ(parser.AEW_Y(), 0u);
    EXPECT_EQ(parser.AE_Y(), 0u);
}

TEST(FrameHeaderDecorder, SumsAreLittleEndianAndScaled)
{
    CFrameHeaderDecorder parser;
    // Bytes 2-3 and 4-5 are little-endian 16-bit sums scaled by 128 and 512: 0x0002 gives 256 and
    // 0x0003 gives 1536, while bytes 0, 6 and 7 do not affect them.
    std::array<unsigned char, 8> header{0x55, 0x00, 0x02, 0x00, 0x03, 0x00, 0x77, 0x88};
    parser.FrameHeaderDecorder(header.data());
    EXPECT_EQ(parser.AEW_Y(), 256u);
    EXPECT_EQ(parser.AE_Y(), 1536u);

    header = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    parser.FrameHeaderDecorder(header.data());
    // The largest sums, up to 65535 * 512 = 33553920, still fit in the unsigned result.
    EXPECT_EQ(parser.AEW_Y(), 65535u * 128);
    EXPECT_EQ(parser.AE_Y(), 65535u * 512);

    header = {0, 0, 0x34, 0x12, 0x78, 0x56, 0, 0};
    parser.FrameHeaderDecorder(header.data());
    EXPECT_EQ(parser.AEW_Y(), 0x1234u * 128);
    EXPECT_EQ(parser.AE_Y(), 0x5678u * 512);
}

TEST(FrameHeaderDecorder, EachFlagComesFromItsOwnBit)
{
    struct Case {
        unsigned char flags, ffFull, agFlag, aeFlag;
    };
    // Byte 1 bit 3 is FF_FULL, bit 4 AG_FLAG and bit 5 AE_FLAG; 0xC7 sets every other bit and
    // reads as no flags.
    for (const Case& c :
         {Case{0x08, 1, 0, 0}, Case{0x10, 0, 1, 0}, Case{0x20, 0, 0, 1}, Case{0xC7, 0, 0, 0}, Case{0xFF, 1, 1, 1}}) {
        CFrameHeaderDecorder parser;
        std::array<unsigned char, 8> header{0, c.flags, 0, 0, 0, 0, 0, 0};
        parser.FrameHeaderDecorder(header.data());
        EXPECT_EQ(parser.FF_FULL(), c.ffFull) << int(c.flags);
        EXPECT_EQ(parser.AG_FLAG(), c.agFlag) << int(c.flags);
        EXPECT_EQ(parser.AE_FLAG(), c.aeFlag) << int(c.flags);
    }
}

TEST(FrameHeaderDecorder, ParseReplacesEveryValue)
{
    CFrameHeaderDecorder parser;
    std::array<unsigned char, 8> header{0, 0x38, 1, 0, 1, 0, 0, 0};
    parser.FrameHeaderDecorder(header.data());
    // A second parse of all zeros must clear what the first one set rather than keep it.
    header = {};
    parser.FrameHeaderDecorder(header.data());
    EXPECT_EQ(parser.FF_FULL() | parser.AG_FLAG() | parser.AE_FLAG(), 0);
    EXPECT_EQ(parser.AEW_Y() | parser.AE_Y(), 0u);
}

TEST(FrameHeaderBuilder, ParsesBackToTheFieldsAndSaturates)
{
    FrameHeaderFields fields;
    fields.frameFull = true;
    fields.aeFlag = true;
    // 31871 / 128 = 248, read back as 248 * 128 = 31744; 49664 is 97 * 512 and survives exactly.
    fields.aewY = 31744 + 127;  // truncated to a multiple of 128
    fields.aeY = 49664;
    auto header = BuildFrameHeader(fields);
    CFrameHeaderDecorder parser;
    parser.FrameHeaderDecorder(header.data());
    EXPECT_EQ(parser.FF_FULL(), 1);
    EXPECT_EQ(parser.AG_FLAG(), 0);
    EXPECT_EQ(parser.AE_FLAG(), 1);
    EXPECT_EQ(parser.AEW_Y(), 31744u);
    EXPECT_EQ(parser.AE_Y(), 49664u);
    EXPECT_EQ(header[0] | header[6] | header[7], 0);

    fields = {};
    fields.agFlag = true;
    // Values beyond 16 bits saturate at 65535 before scaling, and agFlag alone yields byte 1 =
    // 0x10.
    fields.aewY = 0xFFFFFFFF;
    fields.aeY = 0xFFFFFFFF;
    header = BuildFrameHeader(fields);
    parser.FrameHeaderDecorder(header.data());
    EXPECT_EQ(header[1], 0x10);
    EXPECT_EQ(parser.AEW_Y(), 65535u * 128);
    EXPECT_EQ(parser.AE_Y(), 65535u * 512);
}

}  // namespace
}  // namespace imagelib::testing
