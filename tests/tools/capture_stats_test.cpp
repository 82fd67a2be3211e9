// The capture summary: counts of a capture, and a capture that ended before any frame.
#include "capture_stats.h"

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

TEST(CaptureStats, ACaptureWithoutAFrameSaysSo)
{
    camcap::CaptureStats stats;
    const Clock::time_point start = Clock::now();
    stats.Start(start);
    capture::ReadResult cancelled;
    cancelled.status = STATUS_CANCELLED;
    EXPECT_FALSE(stats.Count(cancelled, start + std::chrono::milliseconds(100)));
    EXPECT_EQ(stats.Summary(), "no frame arrived in 0.1 s (1 empty reads)");

    capture::ReadResult picture;
    picture.status = STATUS_SUCCESS;
    picture.dataUsed = 640 * 480 * 3;
    EXPECT_TRUE(stats.Count(picture, start + std::chrono::seconds(2)));
    EXPECT_EQ(stats.Summary().rfind("1 frames in 2.0 s (0.5 fps)", 0), 0u) << stats.Summary();
}

}  // namespace
