// Frame counts of a real-time recording from the driver's picture numbers.
#include "real_time_frames.h"

#include <algorithm>

namespace camcap {

std::int64_t RealTimeFrames::Take(std::int64_t wanted)
{
    // With a limit, the count is cut to what remains and never drops below 0: limit 10, written 8,
    // wanted 5 gives 2; with no limit, all wanted frames are taken.
    const std::int64_t copies = limit_ > 0 ? std::clamp<std::int64_t>(limit_ - written_, 0, wanted) : wanted;
    written_ += copies;
    return copies;
}

std::int64_t RealTimeFrames::Copies(std::int64_t pictureNumber)
{
    // The first picture always counts one; after that, numbers 7 then 10 give 3 copies.
    const std::int64_t wanted = written_ > 0 && pictureNumber > last_ ? pictureNumber - last_ : 1;
    last_ = pictureNumber;
    return Take(wanted);
}

std::int64_t RealTimeFrames::Padding(std::int64_t due)
{
    if (written_ == 0 || due <= written_) return 0;
    return Take(due - written_);
}

}  // namespace camcap
