// The newest-frame slot: a consumer that falls behind gets the newest frame, never a backlog.
#include <gtest/gtest.h>

#include "latest_frame.h"

namespace campipewire {
namespace {

TEST(LatestFrame, KeepsOnlyTheNewestFrameAndHandsItOutOnce)
{
    LatestFrame slot;
    Frame frame;
    EXPECT_FALSE(slot.Take(frame));
    for (LONGLONG number : {1, 2, 3}) {
        Frame produced;
        produced.pictureNumber = number;
        produced.bgr.assign(6, static_cast<std::uint8_t>(number));
        slot.Put(produced);
    }
    ASSERT_TRUE(slot.Take(frame));
    EXPECT_EQ(frame.pictureNumber, 3);
    EXPECT_EQ(frame.bgr, std::vector<std::uint8_t>(6, 3));
    EXPECT_FALSE(slot.Take(frame));

    Frame late;
    late.pictureNumber = 4;
    slot.Put(late);
    slot.Clear();
    EXPECT_FALSE(slot.Take(frame));
}

}  // namespace
}  // namespace campipewire
