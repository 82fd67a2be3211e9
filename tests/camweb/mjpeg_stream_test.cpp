// One viewer's live view: the opening boundary, newest frame only, the boundary right after each
// picture, the last frame re-sent when the camera is quiet, and a viewer that is gone.
#include <gtest/gtest.h>

#include <string>

#include "mjpeg_stream.h"

namespace camweb {
namespace {

using namespace std::chrono_literals;

// Builds a shared frame whose jpeg payload is the bytes of the given text, so the bytes a viewer
// writes can be compared as one plain string.
std::shared_ptr<LiveFrame> Frame(std::uint64_t sequence, std::string bytes)
{
    auto frame = std::make_shared<LiveFrame>();
    frame->sequence = sequence;
    frame->jpeg.assign(bytes.begin(), bytes.end());
    return frame;
}

class Viewer : public ::testing::Test {
protected:
    // Returns a writer that appends every chunk to written_ and always reports success, so a Step
    // never treats this viewer as gone.
    MjpegViewer::Writer Collect()
    {
        return [this](const char* data, std::size_t size) {
            written_.append(data, size);
            return true;
        };
    }
    FrameHub hub_;
    // Passed to every Step; the last test sets it from another thread and then calls hub_.Wake()
    // to end a wait early.
    std::atomic<bool> stop_{false};
    std::string written_;
};

TEST_F(Viewer, GetsTheNewestFrameOnlyWithTheBoundaryRightAfterIt)
{
    std::vector<std::uint64_t> seen;
    // The callback records the sequence of each frame the viewer sends; with frames 1 to 3
    // published before the first step, only 3 is expected.
    MjpegViewer viewer(hub_, 10s, [&](const LiveFrame& frame) { seen.push_back(frame.sequence); });
    hub_.Publish(Frame(1, "one"), 0);
    hub_.Publish(Frame(2, "two"), 0);
    // The drops count checked below is expected to equal the 5 passed here, not the two frames
    // that frame 3 replaced.
    hub_.Publish(Frame(3, "three"), 5);
    ASSERT_TRUE(viewer.Step(Collect(), 10ms, stop_));
    // The first write opens with the boundary; the boundary written right after the picture lets a
    // client show the frame without waiting for the next one.
    EXPECT_EQ(written_,
              "--camwebframe\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\nthree\r\n--camwebframe\r\n");
    EXPECT_EQ(seen, std::vector<std::uint64_t>{3});
    EXPECT_EQ(hub_.Stats().drops, 5);

    // Nothing new: nothing is written before the re-send time.
    written_.clear();
    // No new frame within 10 ms and a 10 s re-send interval: the step writes nothing and still
    // returns true.
    ASSERT_TRUE(viewer.Step(Collect(), 10ms, stop_));
    EXPECT_EQ(written_, "");
    hub_.Publish(Frame(4, "four"), 5);
    ASSERT_TRUE(viewer.Step(Collect(), 10ms, stop_));
    // Later parts start with their headers, because the boundary before them already went out
    // after the previous picture.
    EXPECT_EQ(written_, "Content-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nfour\r\n--camwebframe\r\n");
}

TEST_F(Viewer, TheLastFrameIsSentAgainWhenTheCameraIsQuiet)
{
    // A 50 ms re-send interval, short enough to wait for.
    MjpegViewer viewer(hub_, 50ms);
    hub_.Publish(Frame(1, "one"), 0);
    ASSERT_TRUE(viewer.Step(Collect(), 10ms, stop_));
    written_.clear();
    const auto start = std::chrono::steady_clock::now();
    // Steps until something is written, bounded by 5 s, so a viewer that never re-sends fails
    // instead of hanging the run.
    while (written_.empty() && std::chrono::steady_clock::now() - start < 5s)
        ASSERT_TRUE(viewer.Step(Collect(), 100ms, stop_));
    // 40 ms rather than 50 ms leaves slack for clock and wake-up granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    EXPECT_EQ(written_, "Content-Type: image/jpeg\r\nContent-Length: 3\r\n\r\none\r\n--camwebframe\r\n");
}

TEST_F(Viewer, AViewerThatIsGoneEndsAndAStopEndsTheWait)
{
    MjpegViewer gone(hub_, 1s);
    hub_.Publish(Frame(1, "one"), 0);
    // A writer that returns false makes Step return false: the viewer is treated as gone.
    EXPECT_FALSE(gone.Step([](const char*, std::size_t) { return false; }, 10ms, stop_));

    MjpegViewer waiting(hub_, 10s);
    // The first step sends frame 1, so the next step has nothing new and would wait up to its 5 s.
    ASSERT_TRUE(waiting.Step(Collect(), 10ms, stop_));
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop_ = true;
        hub_.Wake();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waiting.Step(Collect(), 5s, stop_));
    // Well under 2 s shows that the wait ended on the stop and Wake rather than on the 5 s
    // timeout; Step still returns true.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    stopper.join();
}

}  // namespace
}  // namespace camweb
