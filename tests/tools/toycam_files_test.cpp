// toycam's files: names from the pattern, files that appear only when complete, BMP layout.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_names.h"
#include "output_file.h"
#include "picture_formats.h"

namespace {

namespace fs = std::filesystem;

TEST(ToycamFileNames, PatternsExpandAndUnsafeOnesAreRefused)
{
    EXPECT_EQ(toycam::PictureFileName(toycam::kDefaultPattern, 0, "png"), "picture-001.png");
    EXPECT_EQ(toycam::PictureFileName("img_%i_100%%.%C", 11, "bmp"), "img_11_100%.bmp");
    EXPECT_EQ(toycam::ClipFrameFileName("picture-005.png", 0), "picture-005-frame-001.png");
    EXPECT_EQ(toycam::ClipVideoFileName("picture-005.png"), "picture-005.y4m");
    std::string why;
    EXPECT_TRUE(toycam::ValidPattern("%n", why));
    for (const char* bad : {"../%n.png", "sub/%n.png", "same-name.png", "%x%n", "%n%", ".%n", ""}) {
        EXPECT_FALSE(toycam::ValidPattern(bad, why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "toycam-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(OutputFileTest, NothingIsVisibleUntilCommitAndAbandonedFilesLeaveNoTrace)
{
    const std::string path = (dir_ / "a.png").string();
    {
        toycam::OutputFile file(path);
        ASSERT_TRUE(file.ok()) << file.error();
        std::fputs("half", file.file());
        std::fflush(file.file());
        EXPECT_TRUE(Entries().empty());
    }
    EXPECT_TRUE(Entries().empty());
    toycam::OutputFile file(path);
    std::fputs("whole", file.file());
    ASSERT_TRUE(file.Commit(false)) << file.error();
    EXPECT_EQ(Entries(), std::vector<std::string>{"a.png"});
    EXPECT_EQ(Read("a.png"), "whole");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(OutputFileTest, ExistingFilesAreReplacedOnlyWhenAsked)
{
    const std::string path = (dir_ / "a.png").string();
    std::ofstream(path) << "old";
    {
        toycam::OutputFile file(path);
        std::fputs("new", file.file());
        EXPECT_FALSE(file.Commit(false));
        EXPECT_NE(file.error().find("exists"), std::string::npos);
    }
    EXPECT_EQ(Read("a.png"), "old");
    toycam::OutputFile file(path);
    std::fputs("new", file.file());
    ASSERT_TRUE(file.Commit(true)) << file.error();
    EXPECT_EQ(Read("a.png"), "new");
    EXPECT_EQ(Entries(), std::vector<std::string>{"a.png"});
}

TEST_F(OutputFileTest, BmpKeepsTheRowsBottomUpAndPadsThem)
{
    // 2 x 2 pixels: rows of 6 bytes padded to 8.
    const std::vector<std::uint8_t> image{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    toycam::OutputFile file((dir_ / "p.bmp").string());
    ASSERT_TRUE(toycam::WriteBmp(file.file(), 2, 2, image));
    ASSERT_TRUE(file.Commit(false));
    const std::string bytes = Read("p.bmp");
    ASSERT_EQ(bytes.size(), 54u + 16u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 70);
    EXPECT_EQ(static_cast<unsigned char>(bytes[18]), 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]), 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24);
    EXPECT_EQ(bytes.substr(54), std::string("\1\2\3\4\5\6\0\0\7\10\11\12\13\14\0\0", 16));
    EXPECT_FALSE(toycam::WriteBmp(file.file(), 3, 2, image));  // size does not match
}

}  // namespace
