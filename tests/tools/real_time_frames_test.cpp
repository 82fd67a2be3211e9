// Frame counts of a real-time recording: gaps in the driver's picture numbers become repeats,
// the limit is never passed, and the end is padded to the time that passed.
#include "real_time_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
    const char* label;
    std::int64_t limit;
    std::vector<std::int64_t> pictureNumbers;
    std::vector<std::int64_t> copies;
};

TEST(RealTimeFrames, CopiesFollowThePictureNumbers)
{
    const Case cases[] = {
        {"every interval delivered", 0, {1, 2, 3, 4}, {1, 1, 1, 1}},
        {"first number is not 1", 0, {7, 8, 10}, {1, 1, 2}},
        {"one picture in three (5.9 of 18 fps)", 0, {2, 5, 8, 11}, {1, 3, 3, 3}},
        {"numbering restarts after a recovery", 0, {40, 41, 1, 3}, {1, 1, 1, 2}},
        {"no numbers at all", 0, {0, 0, 0}, {1, 1, 1}},
        {"limit cuts a gap and then everything", 5, {1, 2, 6, 7}, {1, 1, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        camcap::RealTimeFrames frames(c.limit);
        std::vector<std::int64_t> copies;
        for (std::int64_t number : c.pictureNumbers) copies.push_back(frames.Copies(number));
        EXPECT_EQ(copies, c.copies);
    }
}

TEST(RealTimeFrames, PaddingReachesTheDueCountWithinTheLimit)
{
    camcap::RealTimeFrames frames(10);
    EXPECT_EQ(frames.Padding(4), 0) << "no picture to repeat yet";
    frames.Copies(1);
    frames.Copies(3);
    EXPECT_EQ(frames.written(), 3);
    EXPECT_EQ(frames.Padding(2), 0) << "already past";
    EXPECT_EQ(frames.Padding(6), 3);
    EXPECT_EQ(frames.Padding(25), 4) << "the limit holds";
    EXPECT_TRUE(frames.full());
}

}  // namespace
