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

// Each pattern must both expand to the expected name and pass ValidPattern, so the two stay in
// step. With index 11, %n gives 12, padded by default to three digits; %i gives 11, %% gives a
// percent sign, a width below the digit count cuts nothing, and a width without a leading zero
// pads with spaces.
TEST(ToycamFileNames, EveryCodeExpandsAndUnknownOrUnsafeOnesAreRefused)
{
    const toycam::NameFields picture{11, false, 640, 480};
    const toycam::NameFields clip{4, true, 320, 240};
    const struct {
        const char* pattern;
        const toycam::NameFields& item;
        const char* name;
    } cases[] = {
        {toycam::kDefaultPattern, picture, "picture-012.png"},
        {"img_%i_100%%.%C", picture, "img_11_100%.png"},
        {"%05n", picture, "00012"},
        {"%1n-%02i", picture, "12-11"},
        {"%4n", clip, "   5"},
        {"%t-%n-%wx%h.%C", picture, "picture-012-640x480.png"},
        {"%t-%n-%wx%h.%C", clip, "clip-005-320x240.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toycam::PictureFileName(c.pattern, c.item, "png"), c.name) << c.pattern;
        std::string why;
        EXPECT_TRUE(toycam::ValidPattern(c.pattern, why)) << c.pattern << ": " << why;
    }
    // A frame name puts -frame- and the frame index plus one, in three digits, before the
    // extension; the video name swaps the extension for .y4m.
    EXPECT_EQ(toycam::ClipFrameFileName("picture-005.png", 0), "picture-005-frame-001.png");
    EXPECT_EQ(toycam::ClipVideoFileName("picture-005.png"), "picture-005.y4m");
    std::string why;
    // These patterns are refused: ones with path parts, ones with no %n or %i (so items could
    // share a name), unknown codes, a lone trailing percent, a leading dot, an empty pattern, a
    // width on a code other than the number, a width of 0 or 21, and a minus flag.
    for (const char* bad : {"../%n.png", "sub/%n.png", "same-name.png", "%x%n", "%n%", ".%n", "", "%t%w%h", "%03t%n",
                            "%0n", "%021n", "%n%3C", "%n%-3n"}) {
        EXPECT_FALSE(toycam::ValidPattern(bad, why)) << bad;
        EXPECT_FALSE(why.empty());
    }
    EXPECT_FALSE(toycam::ValidPattern("%n-%q", why));
    // The message quotes the unknown code as it was written.
    EXPECT_NE(why.find("\"%q\""), std::string::npos) << why;
}

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the trailing XXXXXX in place, so the buffer must be writable; it
        // returns null on failure.
        std::string pattern = (fs::temp_directory_path() / "toycam-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        // The names are sorted because directory_iterator gives no set order.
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
        // No entry of any name, hidden ones included, appears in the folder before Commit, even
        // after a flush.
        EXPECT_TRUE(Entries().empty());
    }
    // Destroying an OutputFile that was never committed leaves nothing behind.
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
        // Commit(false) will not replace an existing file; it reports this in error() and leaves
        // the old contents.
        EXPECT_FALSE(file.Commit(false));
        EXPECT_NE(file.error().find("exists"), std::string::npos);
    }
    EXPECT_EQ(Read("a.png"), "old");
    toycam::OutputFile file(path);
    std::fputs("new", file.file());
    ASSERT_TRUE(file.Commit(true)) << file.error();
    EXPECT_EQ(Read("a.png"), "new");
    // After a replacement there is a single entry, so no temporary file is left over.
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
    // The file is 54 header bytes plus two rows of 8, since each 6-byte row is padded to a
    // multiple of 4.
    ASSERT_EQ(bytes.size(), 54u + 16u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    // These are standard BMP header offsets: byte 2 starts the file size (70), byte 18 the width,
    // byte 22 the height and byte 28 the bits per pixel.
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 70);
    EXPECT_EQ(static_cast<unsigned char>(bytes[18]), 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]), 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24);
    // Rows are written in the order given, so the buffer's first row is the bottom one under a
    // positive height.
    EXPECT_EQ(bytes.substr(54), std::string("\1\2\3\4\5\6\0\0\7\10\11\12\13\14\0\0", 16));
    // A 3 x 2 picture needs 18 bytes, not 12.
    EXPECT_FALSE(toycam::WriteBmp(file.file(), 3, 2, image));  // size does not match
}

}  // namespace
