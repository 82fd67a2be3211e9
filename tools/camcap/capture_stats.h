// Counts of one capture: pictures delivered, empty reads, discontinuities, the driver's drop
// count, and the delivered frame rate.
#pragma once

#include <chrono>
#include <string>

#include "capture_client/capture_stream.h"

namespace camcap {

class CaptureStats {
public:
    void Start(std::chrono::steady_clock::time_point now) { start_ = last_ = now; }
    // One read's outcome; true when it carried a picture.
    bool Count(const capture::ReadResult& read, std::chrono::steady_clock::time_point now);

    int pictures() const { return pictures_; }
    int emptyReads() const { return emptyReads_; }
    int discontinuities() const { return discontinuities_; }
    long long dropCount() const { return dropCount_; }
    double seconds() const { return std::chrono::duration<double>(last_ - start_).count(); }
    double framesPerSecond() const { return seconds() > 0 ? pictures_ / seconds() : 0; }
    // "123 frames in 4.1 s (30.0 fps), 2 dropped (...), 0 empty reads, 0 discontinuities", or
    // "no frame arrived in 0.1 s (0 empty reads)" when there was none.
    std::string Summary() const;

private:
    std::chrono::steady_clock::time_point start_{}, last_{};
    int pictures_ = 0;
    int emptyReads_ = 0;
    int discontinuities_ = 0;
    long long dropCount_ = 0;
};

}  // namespace camcap
