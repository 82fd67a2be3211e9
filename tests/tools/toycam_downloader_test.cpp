// toycam's clip files: a clip that cannot be finished leaves none of its frames, and an
// unfinished run's frames are replaced only when the record says they are that run's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "downloader.h"
#include "registry_test_support.h"

namespace {

namespace fs = std::filesystem;

class ToycamClipFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        options_.folder = dir_.path().string();
        clip_ = {4, 8 * 6 * 3, true, 8, 6};
        for (int frame = 0; frame < 3; ++frame)
            data_.frames.emplace_back(static_cast<std::size_t>(clip_.bytes), static_cast<std::uint8_t>(40 * frame));
    }
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
        return names;
    }
    toycam::Outcome Write(bool replaceLeftovers)
    {
        toycam::Progress progress(1, false);
        toycam::Downloader downloader(options_, {}, progress);
        std::uint64_t bytes = 0;
        return downloader.Write(clip_, clip_, data_, "clip-005.png", replaceLeftovers, bytes);
    }

    camdev::test::TempDirectory dir_;
    toycam::GetOptions options_;
    toycam::StoredItemInfo clip_;
    toycam::FetchedData data_;
};

TEST_F(ToycamClipFiles, AClipThatCannotBeFinishedLeavesNoneOfItsFrames)
{
    std::ofstream(dir_.path() / "clip-005-frame-002.png") << "the user's";
    EXPECT_EQ(Write(false), toycam::Outcome::Failed);
    EXPECT_EQ(Files(), std::set<std::string>{"clip-005-frame-002.png"});
    std::ifstream kept(dir_.path() / "clip-005-frame-002.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's");

    // The same frame left by an unfinished run of toycam's own is replaced.
    EXPECT_EQ(Write(true), toycam::Outcome::Written);
    EXPECT_EQ(Files(), (std::set<std::string>{"clip-005-frame-001.png", "clip-005-frame-002.png",
                                              "clip-005-frame-003.png", "clip-005.y4m"}));
    EXPECT_GT(fs::file_size(dir_.path() / "clip-005-frame-002.png"), 20u);
}

}  // namespace
