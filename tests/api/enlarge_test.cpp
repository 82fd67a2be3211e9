// The enlarger exports: in place with the library lock, the SVGA one through the picture work
// buffer, the two unsupported ones constant.
#include <algorithm>
#include <vector>

#include "imagelib/picture_enlarger.h"
#include "library_fixture.h"

namespace apitest {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t used, std::size_t room)
{
    std::vector<std::uint8_t> b(room, 0x77);
    for (std::size_t i = 0; i < used; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 1920);
    return b;
}

TEST_F(LibraryTest, EnlargersWorkInTheCallersBuffer)
{
    // No camera needed for the two in-place enlargers: the same result as the image library's.
    for (const bool sxga : {false, true}) {
        const std::size_t used = sxga ? imagelib::kVgaBytes : imagelib::kQvgaBytes;
        const std::size_t room = sxga ? imagelib::kSxgaBytes : imagelib::kVgaBytes;
        auto buffer = Pattern(used, room);
        auto expected = buffer;
        if (sxga) {
            imagelib::EnlargeVgaToSxga(expected.data());
            EXPECT_EQ(ToyCam_DSC_VGAtoSXGA(buffer.data()), 1);
        } else {
            imagelib::EnlargeQvgaToVga(expected.data());
            EXPECT_EQ(ToyCam_DSC_QVGAtoVGA(buffer.data()), 1);
        }
        EXPECT_EQ(buffer, expected);
    }
    auto buffer = Pattern(imagelib::kVgaBytes, imagelib::kSvgaBytes);
    const auto before = buffer;
    EXPECT_EQ(ToyCam_DSC_CIFtoVGA(buffer.data()), 0);
    EXPECT_EQ(ToyCam_DSC_SXGAtoUXGA(buffer.data()), 0);
    EXPECT_EQ(ToyCam_DSC_CIFtoVGA(nullptr), 0);
    EXPECT_EQ(ToyCam_DSC_SXGAtoUXGA(nullptr), 0);
    // Before a mode switch there is no work buffer: nothing is touched.
    EXPECT_EQ(ToyCam_DSC_VGAtoSVGA(buffer.data()), 0);
    EXPECT_EQ(buffer, before);
}

TEST_F(LibraryTest, SvgaEnlargementThroughTheWorkBuffer)
{
    OpenStillCamera();
    auto buffer = Pattern(imagelib::kVgaBytes, imagelib::kSvgaBytes);
    std::vector<std::uint8_t> expected(imagelib::kSvgaBytes);
    ASSERT_TRUE(imagelib::LinearEnlarge(buffer.data(), 640, 480, expected.data(), 800, 600));
    EXPECT_EQ(ToyCam_DSC_VGAtoSVGA(buffer.data()), 1);
    EXPECT_EQ(buffer, expected);
}

}  // namespace
}  // namespace apitest
