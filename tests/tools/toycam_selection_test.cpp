// toycam's selections, its record of fetched pictures, and its progress display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fetch_record.h"
#include "free_space.h"
#include "new_pictures.h"
#include "progress.h"
#include "selection.h"

namespace {

namespace fs = std::filesystem;

// Runs both stages. It returns {-1} when ParseSelection refuses the text, {-2} when
// ResolveSelection refuses it against count, and otherwise the zero-based indices; neither
// sentinel can be a real index. why is cleared first so that an old message cannot pass the
// checks.
std::vector<int> Select(const std::string& text, int count, std::string& why)
{
    std::vector<toycam::Span> spans;
    std::vector<int> indices;
    why.clear();
    if (!toycam::ParseSelection(text, spans, why)) return {-1};
    if (!toycam::ResolveSelection(spans, count, indices, why)) return {-2};
    return indices;
}

TEST(ToycamSelection, NumbersAndSpansSelectEachItemOnceInOrder)
{
    const struct {
        const char* text;
        int count;
        std::vector<int> indices;
    } cases[] = {
        {"all", 7, {0, 1, 2, 3, 4, 5, 6}},
        {"all", 0, {}},
        {"3", 7, {2}},
        {"1-3,7", 7, {0, 1, 2, 6}},
        {"5-", 7, {4, 5, 6}},
        {"7-", 7, {6}},
        {"2-2", 7, {1}},
        {"6,1-2,2", 7, {0, 1, 5}},
        {"1-3,2-4", 7, {0, 1, 2, 3}},
    };
    // Numbers are one-based in the text and zero-based in the result, so "3" gives 2. An open span
    // runs to the last item, overlaps and repeats collapse, and the result is sorted: "6,1-2,2"
    // gives 0, 1, 5.
    std::string why;
    for (const auto& c : cases) EXPECT_EQ(Select(c.text, c.count, why), c.indices) << c.text << ": " << why;
}

TEST(ToycamSelection, MalformedBackwardAndOutOfRangeSelectionsSayWhich)
{
    const struct {
        const char* text;
        int count;
        int stage;  // -1: refused as written, -2: refused against the camera
        const char* named;
    } cases[] = {
        {"5-3", 7, -1, "5-3"},    {"", 7, -1, "empty"},
        {"1,,3", 7, -1, "empty"}, {"1,", 7, -1, "empty"},
        {"-3", 7, -1, "-3"},      {"0", 7, -1, "0"},
        {"x", 7, -1, "x"},        {"1-2-3", 7, -1, "1-2-3"},
        {"+1", 7, -1, "+1"},      {"99999999", 7, -1, "99999999"},
        {"8", 7, -2, "8"},        {"1-9", 7, -2, "9"},
        {"8-", 7, -2, "8"},       {"1", 0, -2, "1"},
    };
    // Shape errors are refused before the count is known, including a number too large. Numbers
    // past the count are refused only by ResolveSelection, and why names the offending piece, such
    // as the 9 in "1-9".
    std::string why;
    for (const auto& c : cases) {
        EXPECT_EQ(Select(c.text, c.count, why), std::vector<int>{c.stage}) << c.text;
        EXPECT_NE(why.find(c.named), std::string::npos) << c.text << ": " << why;
    }
}

// Builds a record entry: clips are 320x240 and pictures 640x480; the file name is empty unless one
// is given.
toycam::FetchedItem Item(int number, bool clip, std::uint64_t digest, std::string file = {})
{
    return {number, clip, clip ? 320 : 640, clip ? 240 : 480, digest, std::move(file)};
}

TEST(ToycamRecord, RecordsSurviveTheirTextAndDamagedOnesAreRefused)
{
    // The third name holds a space, a newline and a byte that is invalid in UTF-8, so the text
    // form must encode names rather than write them raw.
    const std::vector<toycam::FetchedItem> items{Item(1, false, 0x0123456789abcdefULL),
                                                 Item(5, true, 0xffffffffffffffffULL),
                                                 Item(6, false, 0, std::string("/a b/\n\xff.png"))};
    const std::string text = toycam::FormatRecord(items);
    std::vector<toycam::FetchedItem> back;
    ASSERT_TRUE(toycam::ParseRecord(text, back)) << text;
    EXPECT_EQ(back, items);
    ASSERT_TRUE(toycam::ParseRecord(toycam::FormatRecord({}), back));
    EXPECT_TRUE(back.empty());

    const std::string header = "toycam fetched 1\n";
    // Each damaged text is refused: another header version, a last line with no newline, a missing
    // or extra field, number 0 or 65536, a leading zero, an unknown kind, a signed size, a digest
    // that is not exactly 16 hex digits, malformed file fields and a doubled space.
    for (const std::string& bad : {
             std::string("toycam fetched 2\n"),
             header + "1 picture 640 480 0123456789abcdef -",  // no line end
             header + "1 picture 640 480 0123456789abcdef\n",
             header + "1 picture 640 480 0123456789abcdef - x\n",
             header + "0 picture 640 480 0123456789abcdef -\n",
             header + "65536 picture 640 480 0123456789abcdef -\n",
             header + "01 picture 640 480 0123456789abcdef -\n",
             header + "1 movie 640 480 0123456789abcdef -\n",
             header + "1 picture -640 480 0123456789abcdef -\n",
             header + "1 picture 640 480 0123456789abcde -\n",
             header + "1 picture 640 480 0123456789abcdeg -\n",
             header + "1 picture 640 480 0123456789abcdef 2f6\n",
             header + "1 picture 640 480 0123456789abcdef 2f00\n",
             header + "1 picture 640 480 0123456789abcdef \n",
             header + "1  picture 640 480 0123456789abcdef -\n",
         }) {
        // back starts non-empty, so the check shows that a failed parse clears it.
        back = {Item(9, false, 9)};
        EXPECT_FALSE(toycam::ParseRecord(bad, back)) << bad;
        EXPECT_TRUE(back.empty()) << bad;
    }
}

class ToycamRecordFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "toycam-record-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Points XDG_STATE_HOME at the temporary folder so records land there, and keeps any
        // earlier value for TearDown.
        const char* state = std::getenv("XDG_STATE_HOME");
        if (state != nullptr) savedState_ = state;
        setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    }
    void TearDown() override
    {
        // Restores the variable exactly, unsetting it if it was unset before.
        if (savedState_) {
            setenv("XDG_STATE_HOME", savedState_->c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::optional<std::string> savedState_;
};

TEST_F(ToycamRecordFile, OnePerHostUnderTheStateFolderReplacedWhole)
{
    const std::string path = toycam::RecordPath("/run/camdriver");
    // The record sits under $XDG_STATE_HOME/toycam/, with one record per driver path.
    EXPECT_EQ(path.rfind((dir_ / "state" / "toycam").string() + "/", 0), 0u) << path;
    EXPECT_NE(path, toycam::RecordPath("/run/camdriver-2"));
    std::vector<toycam::FetchedItem> items;
    std::string why;
    // A missing record loads as empty and counts as success.
    ASSERT_TRUE(toycam::LoadRecord(path, items, why)) << why;  // none yet: nothing fetched
    EXPECT_TRUE(items.empty());
    const std::vector<toycam::FetchedItem> saved{Item(1, false, 1), Item(2, true, 2)};
    ASSERT_TRUE(toycam::SaveRecord(path, saved, why)) << why;
    // The second save replaces the first whole rather than merging with it.
    ASSERT_TRUE(toycam::SaveRecord(path, {saved[0]}, why)) << why;
    ASSERT_TRUE(toycam::LoadRecord(path, items, why)) << why;
    EXPECT_EQ(items, std::vector<toycam::FetchedItem>{saved[0]});
    // Only the record itself is left: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()), 1);

    // A record with a digest that is not hex fails to load; why says it is damaged and items is
    // emptied.
    std::ofstream(path) << "toycam fetched 1\n1 picture 640 480 nothex -\n";
    EXPECT_FALSE(toycam::LoadRecord(path, items, why));
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    EXPECT_TRUE(items.empty());
}

// The height is three quarters of the width at three bytes per pixel, so a width of 640 gives a
// height of 480 and 921600 bytes.
toycam::StoredItemInfo Stored(int index, bool clip, int width)
{
    return {index, width * width * 3 / 4 * 3, clip, width, width * 3 / 4};
}

TEST_F(ToycamRecordFile, NewPicturesAreThoseNotFetchedAndAllAfterAnErase)
{
    const std::string path = toycam::RecordPath("/run/camdriver");
    const fs::path written = dir_ / "written.png";
    std::ofstream(written) << "png";
    std::string why;
    // Fetched: 1 and 2; 3 was being written and got its name, 4 was being written and did not.
    ASSERT_TRUE(toycam::SaveRecord(path,
                                   {Item(1, false, 11), Item(2, true, 22), Item(3, false, 33, written.string()),
                                    Item(4, false, 44, (dir_ / "never.png").string())},
                                   why))
        << why;
    const std::vector<toycam::StoredItemInfo> camera{Stored(0, false, 640), Stored(1, true, 320), Stored(2, false, 640),
                                                     Stored(3, false, 640), Stored(4, false, 640)};
    std::vector<int> reads;
    // Makes a digest reader that logs each index it is asked for and returns first for index 0 and
    // 0 for any other.
    auto digestOf = [&](std::uint64_t first) {
        return [&reads, first](int index, std::uint64_t& digest) {
            reads.push_back(index);
            digest = index == 0 ? first : 0;
            return true;
        };
    };
    toycam::NewPictures same;
    // Only index 0 is read, and 11 matches record number 1, so the camera still holds those
    // pictures. Indices 0 to 2 count as fetched; index 3 does not, because its recorded file never
    // appeared.
    ASSERT_TRUE(same.Open(path, camera, digestOf(11), why)) << why;
    EXPECT_EQ(reads, std::vector<int>{0}) << "one picture is read to tell";
    for (int index = 0; index < 5; ++index) EXPECT_EQ(same.FetchedBefore(index), index < 3) << index;

    reads.clear();
    toycam::NewPictures refilled;
    // A different first digest means the camera was refilled, so nothing counts as fetched.
    ASSERT_TRUE(refilled.Open(path, camera, digestOf(99), why)) << why;
    for (int index = 0; index < 5; ++index) EXPECT_FALSE(refilled.FetchedBefore(index)) << index;

    // Fewer items than fetched, or another kind at a fetched number: erased, no read needed.
    reads.clear();
    for (const auto& erased : {std::vector<toycam::StoredItemInfo>{camera[0]},
                               std::vector<toycam::StoredItemInfo>{camera[0], Stored(1, false, 320), camera[2]}}) {
        toycam::NewPictures after;
        ASSERT_TRUE(after.Open(path, erased, digestOf(11), why)) << why;
        EXPECT_FALSE(after.FetchedBefore(0));
    }
    // Erasure is told from counts and kinds alone, so the reader is never called.
    EXPECT_TRUE(reads.empty());

    // A camera that fails while being told apart is an error, not "everything new".
    toycam::NewPictures failing;
    EXPECT_FALSE(failing.Open(
        path, camera, [](int, std::uint64_t&) { return false; }, why));
}

TEST(ToycamProgress, NotesClearTheBarAndTheBarIsDrawnAgainBelow)
{
    char* text = nullptr;
    std::size_t size = 0;
    // open_memstream collects the output in a malloc'd buffer whose text and size are set at
    // fclose; the buffer is freed afterwards.
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        // The inner scope destroys Progress before fclose, so its closing newline reaches the
        // stream.
        toycam::Progress progress(2, true, out);
        progress.Note("before the bar");
        progress.Step(1, "a.png", 10);
        progress.Note("kept at its size");
        progress.Step(2, "b.png", 10);
    }
    std::fclose(out);
    const std::string written(text, size);
    std::free(text);
    const std::string bar1 = "[###############...............] 1/2 a.png";
    const std::string bar2 = "[##############################] 2/2 b.png";
    // Each Step clears the line with \r and ESC[K and then draws the bar. A Note clears the bar,
    // prints its prefixed line and redraws the last bar. The 30-wide bar is half full at 1/2.
    EXPECT_EQ(written, "toycam: before the bar\n\r\033[K" + bar1 + "\r\033[Ktoycam: kept at its size\n\r\033[K" + bar1 +
                           "\r\033[K" + bar2 + "\n");
}

TEST(ToycamFreeSpace, BoundsCoverWhatTheFilesCanTake)
{
    // A PNG that stores its rows: filter byte per row, zlib and deflate framing, chunks.
    const std::uint64_t vgaRaw = 640 * 480 * 3;
    EXPECT_GT(toycam::PictureFileBound(toycam::PictureFormat::Png, 640, 480), vgaRaw + 480 + 100);
    EXPECT_GE(toycam::PictureFileBound(toycam::PictureFormat::Bmp, 2, 2), 54u + 16u);
    // The clip bound exceeds two raw copies of each of the 4 frames.
    EXPECT_GT(toycam::ClipFilesBound(320, 240, 4), 4 * 2 * 320 * 240 * 3u);
    std::uint64_t free = 0;
    EXPECT_TRUE(toycam::FreeBytes(fs::temp_directory_path().string(), free));
    // FreeBytes fails on a folder that does not exist.
    EXPECT_FALSE(toycam::FreeBytes("/nonexistent-folder", free));
}

}  // namespace
