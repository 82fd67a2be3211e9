// PNG files: a written image reads back with the same size; bad arguments and paths fail cleanly.
#include "png_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

TEST(PngFile, WritesAPngWithTheImageSize)
{
    const std::string path = (std::filesystem::temp_directory_path() / "tools_png_file_test.png").string();
    // 5 wide by 3 high at 3 bytes per pixel is 45 bytes, all set to 200.
    std::vector<std::uint8_t> rgb(5 * 3 * 3, 200);
    ASSERT_TRUE(tools::writePng(path, 5, 3, rgb));
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_TRUE(in);
    // The PNG signature starts with one byte and then "PNG"; the IHDR width and height are
    // big-endian four-byte fields at offsets 16 and 20, so the small values 5 and 3 sit in bytes
    // 19 and 23.
    EXPECT_EQ(head[1], 'P');
    EXPECT_EQ(head[2], 'N');
    EXPECT_EQ(head[3], 'G');
    EXPECT_EQ(head[19], 5) << "IHDR width";
    EXPECT_EQ(head[23], 3) << "IHDR height";
    std::remove(path.c_str());
}

TEST(PngFile, RefusesWrongSizesAndUnwritablePaths)
{
    std::vector<std::uint8_t> rgb(10);
    // 10 bytes where 5 * 3 * 3 = 45 are needed, so the size check refuses it.
    EXPECT_FALSE(tools::writePng("/tmp/never.png", 5, 3, rgb));
    std::vector<std::uint8_t> ok(3);
    // The size is right for 1x1 RGB, but the folder does not exist, so the file cannot be opened.
    EXPECT_FALSE(tools::writePng("/nonexistent-folder/x.png", 1, 1, ok));
}

}  // namespace
