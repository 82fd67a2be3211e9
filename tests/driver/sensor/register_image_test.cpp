// Controller and sensor register images: default images and the packing of fields into bytes.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "driver/asic.h"
#include "driver/sensor_pas106.h"

namespace {

TEST(CAsic, DefaultImageIsExact)
{
    // A fresh object, so the image is the constructor's default; every register not listed must be
    // zero.
    auto asic = std::make_unique<CAsic>();
    std::array<UCHAR, kAsicRegisterCount> expected{};
    expected[0x101] = 0x44;
    expected[0x122] = 0x04;
    expected[0x123] = 0x03;
    expected[0x125] = 0x16;
    expected[0x126] = 0x12;
    expected[0x127] = 0x28;
    expected[0x128] = 0x09;
    expected[0x12C] = 0x02;
    expected[0x12D] = 0x03;
    expected[0x12E] = 0x0F;
    expected[0x12F] = 0x0C;
    expected[0x134] = 0xA1;
    const UCHAR* image = asic->GetAsicRegBufPtr();
    for (int a = 0; a < kAsicRegisterCount; ++a) EXPECT_EQ(image[a], expected[a]) << std::hex << "register 0x" << a;
}

TEST(CAsic, FieldsAreCutToTheirWidthAndSplitFieldsCombine)
{
    auto asic = std::make_unique<CAsic>();
    // Several values are wider than their fields; the image after SaveSettingsToBitStream shows
    // only what fits.
    asic->WidthIn16 = 0xFF;
    asic->MasterClockDivider = 0x12;
    asic->Reg122Ten = 0x3FF;
    asic->Reg123Ten = 0x2FF;
    asic->Reg101Bit7 = 2;  // only bit 0 of the field reaches bit 7
    asic->ApplySelect1 = 1;
    asic->ApplyEnable = 1;
    ASSERT_TRUE(asic->SaveSettingsToBitStream());
    const UCHAR* image = asic->GetAsicRegBufPtr();
    EXPECT_EQ(image[0x125], 0x7F);
    EXPECT_EQ(image[0x129], 0x20);
    // The low bytes of the two ten-bit fields go to 0x122 and 0x123. The bits above them (3 from
    // 0x3FF, 2 from 0x2FF) meet in 0x124 as 0x23.
    EXPECT_EQ(image[0x122], 0xFF);
    EXPECT_EQ(image[0x123], 0xFF);
    EXPECT_EQ(image[0x124], 0x23);
    // 0x44 has bit 7 clear, and the field value 2 has bit 0 clear, so the register keeps its
    // default.
    EXPECT_EQ(image[0x101], 0x44);
    EXPECT_EQ(image[0x136], 0x06);
}

TEST(CSensor_PAS106, DefaultImageIsExact)
{
    auto sensor = std::make_unique<CSensor_PAS106>();
    const std::array<UCHAR, kSensorRegisterCount> expected = {0x01, 0x70, 0x05, 0x5D, 0x07, 0x25, 0x00, 0x09, 0x01,
                                                              0x00, 0x00, 0x01, 0x00, 0x0C, 0x01, 0x00, 0x00, 0x00,
                                                              0x00, 0x63, 0x00, 0x70, 0x00, 0x00, 0x00};
    const UCHAR* image = sensor->GetSensorRegBufPtr();
    for (int a = 0; a < kSensorRegisterCount; ++a) EXPECT_EQ(image[a], expected[a]) << std::hex << "register 0x" << a;
}

TEST(CSensor_PAS106, SplitFieldsPack)
{
    struct Case {
        ULONG linePerFrm, ny;
        UCHAR r04, r05, r0E, r0F;
    };
    const Case cases[] = {
        {0x3FFF, 1, 0xFF, 0x3F, 0x01, 0x00},
        {485, 485, 0x07, 0x25, 0x01, 0xF2},
        {0x4000, 0x200, 0x00, 0x00, 0x00, 0x00},  // beyond the field: cut
    };
    for (const Case& c : cases) {
        // A fresh sensor in each case keeps one case's fields out of the next.
        auto sensor = std::make_unique<CSensor_PAS106>();
        sensor->LinePerFrm = c.linePerFrm;
        sensor->Ny = c.ny;
        sensor->GlobalGain = 0x3F;
        sensor->SaveSettingsToBitStream();
        const UCHAR* image = sensor->GetSensorRegBufPtr();
        // LinePerFrm is split across two registers: 0x05 takes the low six bits and 0x04 the eight
        // above. So 485 (0x1E5) gives 0x25 and 0x07, and 0x4000, past fourteen bits, gives zeros.
        EXPECT_EQ(image[0x04], c.r04) << c.linePerFrm;
        EXPECT_EQ(image[0x05], c.r05) << c.linePerFrm;
        // Ny puts bit 0 in 0x0E and the next eight bits in 0x0F. So 485 gives 0x01 and 0xF2, and
        // 0x200, past the ninth bit, gives zeros.
        EXPECT_EQ(image[0x0E], c.r0E) << c.ny;
        EXPECT_EQ(image[0x0F], c.r0F) << c.ny;
        // GlobalGain 0x3F comes out as 0x1F, while 0x13 and 0x15 keep their default values.
        EXPECT_EQ(image[0x10], 0x1F);
        EXPECT_EQ(image[0x13], 0x63);
        EXPECT_EQ(image[0x15], 0x70);
    }
}

}  // namespace
