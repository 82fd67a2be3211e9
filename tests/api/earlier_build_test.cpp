// The earlier build, libzvqm5052: what it does differently from zvqm5053.
#include <vector>

#include "imagelib/picture_enlarger.h"
#include "library_fixture.h"

namespace apitest {
namespace {

TEST_F(LibraryTest, EarlierBuildLeavesQvgaPicturesAsTheyAre)
{
    std::vector<std::uint8_t> buffer(imagelib::kVgaBytes);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 13);
    const auto before = buffer;
    EXPECT_EQ(ToyCam_DSC_QVGAtoVGA(buffer.data()), 1);
    EXPECT_EQ(buffer, before);
}

TEST_F(LibraryTest, EarlierBuildReportsTheFirmwareBlocksLastTwoBytes)
{
    OpenStillCamera();
    int32_t first = -1, second = -1;
    device().firmwareLength = 300;  // byte k is k modulo 256
    ASSERT_EQ(ToyCam_GetFWVersion(&first, &second), 1);
    EXPECT_EQ(first, 299 % 256);
    EXPECT_EQ(second, 298 % 256);
    device().firmwareLength = 1;
    ASSERT_EQ(ToyCam_GetFWVersion(&first, &second), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace apitest
