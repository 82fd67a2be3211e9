// toycam over either build of the camera library: what each build offers, and the enlargers'
// chains that `toycam get --size` runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera_library.h"
#include "enlarge.h"

namespace {

using toycam::Camera;
using toycam::PictureSize;

// Camera() reflects whichever build was loaded last. Build 5052 leaves both enlarger exports null
// and EnlargesQvga false, 5053 has both, and an unknown build is refused with its number in why.
TEST(ToycamLibrary, EachBuildLoadsWithItsOwnExportsAndOthersAreRefused)
{
    std::string why;
    ASSERT_TRUE(toycam::LoadCameraLibrary(5052, why)) << why;
    EXPECT_EQ(Camera().build, 5052);
    EXPECT_EQ(Camera().PC_GetResModeNum, nullptr);
    EXPECT_EQ(Camera().DSC_VGAtoSVGA, nullptr);
    EXPECT_FALSE(Camera().EnlargesQvga());
    ASSERT_TRUE(toycam::LoadCameraLibrary(5053, why)) << why;
    EXPECT_EQ(Camera().build, 5053);
    EXPECT_NE(Camera().PC_GetResModeNum, nullptr);
    EXPECT_NE(Camera().DSC_VGAtoSVGA, nullptr);
    EXPECT_TRUE(Camera().EnlargesQvga());
    EXPECT_FALSE(toycam::LoadCameraLibrary(5054, why));
    EXPECT_NE(why.find("5054"), std::string::npos) << why;
}

TEST(ToycamLibrary, SizesTheEnlargersMakeAreTheOnlyOnesTaken)
{
    PictureSize size;
    // Only the three enlarged sizes parse; other sizes, an extra digit, an upper-case X and empty
    // text are all refused.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, PictureSize>>{
             {"1280x960", {1280, 960}}, {"800x600", {800, 600}}, {"640x480", {640, 480}}}) {
        ASSERT_TRUE(toycam::ParseEnlargedSize(text, size)) << text;
        EXPECT_EQ(size, expected) << text;
    }
    for (const char* bad : {"1024x768", "320x240", "1280x9600", "1280X960", ""})
        EXPECT_FALSE(toycam::ParseEnlargedSize(bad, size)) << bad;
}

// This is one enlargement query: the build to load, the start and target sizes, and whether a
// chain of enlarger steps reaches the target.
struct ChainCase {
    int build;
    PictureSize from;
    PictureSize to;
    bool reached;
};

TEST(ToycamLibrary, ChainsReachWhatEachBuildsEnlargersReach)
{
    // On 5052 only the 640x480 to 1280x960 step is reached. 5053 also reaches 800x600 and can
    // start from 320x240, but not from 160x120. Equal sizes need no step, so they count as
    // reached.
    const ChainCase cases[] = {
        {5053, {640, 480}, {1280, 960}, true}, {5053, {640, 480}, {800, 600}, true},
        {5053, {320, 240}, {1280, 960}, true}, {5053, {320, 240}, {640, 480}, true},
        {5053, {160, 120}, {640, 480}, false}, {5053, {640, 480}, {640, 480}, true},
        {5052, {640, 480}, {1280, 960}, true}, {5052, {640, 480}, {800, 600}, false},
        {5052, {320, 240}, {640, 480}, false}, {5052, {320, 240}, {1280, 960}, false},
    };
    std::string why;
    for (const ChainCase& c : cases) {
        // Loading for each case switches the shared Camera() to that case's build before the
        // query.
        ASSERT_TRUE(toycam::LoadCameraLibrary(c.build, why)) << why;
        EXPECT_EQ(toycam::CanEnlarge(Camera(), c.from, c.to), c.reached)
            << c.build << ": " << c.from.width << " to " << c.to.width;
    }
}

TEST(ToycamLibrary, QvgaPictureEnlargedTwiceIsTheFullSizeAndKeepsItsColour)
{
    std::string why;
    ASSERT_TRUE(toycam::LoadCameraLibrary(5053, why)) << why;
    // A uniform picture stays uniform through every mean the enlargers take.
    std::vector<std::uint8_t> image(320 * 240 * 3);
    // Every pixel holds the same three bytes, so any mean of neighbouring pixels gives them back
    // exactly.
    for (std::size_t i = 0; i < image.size(); i += 3) {
        image[i] = 40;
        image[i + 1] = 120;
        image[i + 2] = 200;
    }
    // Enlarge resizes the vector in place; going from 320x240 to 1280x960 takes two steps on this
    // build.
    toycam::Enlarge(Camera(), image, {320, 240}, {1280, 960});
    ASSERT_EQ(image.size(), 1280u * 960u * 3u);
    // The rows and columns the QVGA step leaves to its own choice are not judged here.
    for (int y = 0; y < 950; y += 7) {
        // The bounds 950 and 1270 keep the sample clear of the last ten rows and columns, and
        // strides of 7 and 5 keep the check short.
        for (int x = 0; x < 1270; x += 5) {
            const std::size_t at = (static_cast<std::size_t>(y) * 1280 + x) * 3;
            ASSERT_EQ(image[at], 40) << x << "," << y;
            ASSERT_EQ(image[at + 1], 120) << x << "," << y;
            ASSERT_EQ(image[at + 2], 200) << x << "," << y;
        }
    }
}

}  // namespace
