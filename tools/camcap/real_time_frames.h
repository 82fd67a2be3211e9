// Keeps a recording in real time: how many times each picture goes into a file that plays at
// the requested frame rate.
#pragma once

#include <cstdint>

namespace camcap {

// The driver numbers pictures by elapsed frame intervals since the stream started, so a gap in
// the numbers is the intervals it dropped. Each picture is written once for itself and once
// more for every dropped interval before it (the previous picture would have stayed on screen).
class RealTimeFrames {
public:
    // `limit`: the most frames the recording may hold (0 = no limit).
    explicit RealTimeFrames(std::int64_t limit = 0) : limit_(limit) {}

    // How often to write the picture with this number; 0 once the limit is reached. A number
    // that does not advance (numbering restarted, or none given) counts one interval.
    std::int64_t Copies(std::int64_t pictureNumber);
    // How often to write the last picture again so that the recording holds `due` frames
    // (within the limit); 0 before the first picture.
    std::int64_t Padding(std::int64_t due);

    std::int64_t written() const { return written_; }
    bool full() const { return limit_ > 0 && written_ >= limit_; }

private:
    std::int64_t Take(std::int64_t wanted);

    std::int64_t limit_;
    std::int64_t written_ = 0;
    std::int64_t last_ = 0;
};

}  // namespace camcap
