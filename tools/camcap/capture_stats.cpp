// Capture counters and their one-line summary.
#include "capture_stats.h"

#include <cstdio>

namespace camcap {

bool CaptureStats::Count(const capture::ReadResult& read, std::chrono::steady_clock::time_point now)
{
    // last_ moves on every read, empty or failed too, so seconds() runs up to the latest read.
    last_ = now;
    // A discontinuity is counted even on a failed or empty read.
    if (read.Discontinuity()) ++discontinuities_;
    // The drop count is the driver's running total since the stream started.
    if (NT_SUCCESS(read.status) && read.dropCount > dropCount_) dropCount_ = read.dropCount;
    // A failed status and a successful read of zero bytes both count as empty reads.
    if (!NT_SUCCESS(read.status) || read.dataUsed == 0) {
        ++emptyReads_;
        return false;
    }
    ++pictures_;
    return true;
}

std::string CaptureStats::Summary() const
{
    // snprintf cuts a longer summary off at 200 bytes.
    char text[200];
    // Without a picture the frame rate means nothing, so a shorter line reports the time and the
    // empty reads instead.
    if (pictures_ == 0) {
        std::snprintf(text, sizeof text, "no frame arrived in %.1f s (%d empty reads)", seconds(), emptyReads_);
        return text;
    }
    std::snprintf(text, sizeof text,
                  "%d frames in %.1f s (%.1f fps), %lld dropped (driver count at the requested rate), %d empty reads, "
                  "%d discontinuities",
                  pictures_, seconds(), framesPerSecond(), dropCount_, emptyReads_, discontinuities_);
    return text;
}

}  // namespace camcap
