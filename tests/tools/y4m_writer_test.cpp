// YUV4MPEG2 output: the exact stream header, one FRAME record of three planes per picture, and
// refusals of pictures of the wrong size.
#include "y4m_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// A deleter that lets unique_ptr close the tmpfile when the test ends.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Flushes pending writes, rewinds and reads to the end, so it returns everything written so far.
std::string Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

TEST(Y4mWriter, HeaderReducesTheFrameRate)
{
    // The rate is reduced by its common factor: 10,000,000 over 666,666 shares a factor of 2,
    // giving 5000000:333333, and over 1,000,000 it gives 10:1. Header needs no file, so nullptr is
    // passed.
    EXPECT_EQ(camcap::Y4mWriter(nullptr, 640, 480, 10'000'000, 666'666).Header(),
              "YUV4MPEG2 W640 H480 F5000000:333333 Ip A1:1 C444\n");
    EXPECT_EQ(camcap::Y4mWriter(nullptr, 320, 240, 10'000'000, 1'000'000).Header(),
              "YUV4MPEG2 W320 H240 F10:1 Ip A1:1 C444\n");
}

TEST(Y4mWriter, WritesHeaderOnceThenFrameRecords)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    // 10,000,000 over 400,000 reduces to 25:1.
    camcap::Y4mWriter writer(file.get(), 2, 1, 10'000'000, 400'000);
    // One row: white then black, bytes blue, green, red.
    const std::vector<std::uint8_t> picture = {255, 255, 255, 0, 0, 0};
    ASSERT_TRUE(writer.WriteFrame(picture));
    ASSERT_TRUE(writer.WriteFrame(picture));
    EXPECT_EQ(writer.framesWritten(), 2);
    // A C444 frame holds three planes of width x height bytes, one after another: two luma bytes,
    // then two bytes for each chroma plane.
    const std::string frame = std::string("FRAME\n") + std::string("\xEB\x10\x80\x80\x80\x80", 6);
    EXPECT_EQ(Contents(file.get()), "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C444\n" + frame + frame);
}

TEST(Y4mWriter, RepeatsTheLastPictureOnlyAfterOne)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    camcap::Y4mWriter writer(file.get(), 2, 1, 25, 1);
    EXPECT_FALSE(writer.RepeatFrame()) << "nothing to repeat yet";
    const std::vector<std::uint8_t> white = {255, 255, 255, 255, 255, 255};
    const std::vector<std::uint8_t> black(6, 0);
    ASSERT_TRUE(writer.WriteFrame(white));
    // RepeatFrame writes the last picture again and counts as a frame, so three frames are written
    // in all.
    ASSERT_TRUE(writer.RepeatFrame());
    ASSERT_TRUE(writer.WriteFrame(black));
    EXPECT_EQ(writer.framesWritten(), 3);
    const std::string whiteFrame = std::string("FRAME\n") + std::string("\xEB\xEB\x80\x80\x80\x80", 6);
    const std::string blackFrame = std::string("FRAME\n") + std::string("\x10\x10\x80\x80\x80\x80", 6);
    EXPECT_EQ(Contents(file.get()), "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C444\n" + whiteFrame + whiteFrame + blackFrame);
}

TEST(Y4mWriter, RefusesAPictureOfTheWrongSize)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    ASSERT_TRUE(file);
    camcap::Y4mWriter writer(file.get(), 2, 2, 25, 1);
    // A 2 x 2 picture needs 12 bytes, and 11 is refused before anything is written, so the header
    // only goes out with the first accepted frame.
    EXPECT_FALSE(writer.WriteFrame(std::vector<std::uint8_t>(11)));
    EXPECT_EQ(writer.framesWritten(), 0);
    EXPECT_EQ(Contents(file.get()), "") << "nothing, not even the header";
}

}  // namespace
