// The newest camera frame, handed from the camera thread to the PipeWire thread: one slot, never
// a queue, so a slow consumer sees the latest picture and never an old backlog.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/ks.h"

namespace campipewire {

struct Frame {
    std::vector<std::uint8_t> bgr;  // 24-bit BGR, bottom row first, as the driver reads it
    int width = 0;
    int height = 0;
    LONGLONG pictureNumber = 0;
    LONGLONG presentationTime = 0;                  // the driver's stream time, 100-ns units
    std::chrono::steady_clock::time_point arrival;  // when the driver's read returned
};

// Thread-safe: Put from the producer, Take from the consumer; `mutex_` guards the slot.
class LatestFrame {
public:
    // Swaps `frame` into the slot; `frame` gets the slot's old storage back for the next read.
    void Put(Frame& frame);
    // Swaps the newest frame out into `frame` when one arrived since the last Take.
    bool Take(Frame& frame);
    void Clear();

private:
    std::mutex mutex_;
    Frame slot_;          // guarded by mutex_
    bool fresh_ = false;  // guarded by mutex_
};

}  // namespace campipewire
