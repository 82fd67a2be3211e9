// Live video: sensor frame timing, exposure latching, rendering, encoding and the outgoing byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "camera/controller_registers.h"
#include "camera/exposure_model.h"
#include "camera/frame_codec.h"
#include "camera/scene.h"
#include "camera/sensor_renderer.h"

namespace camera {

// A frame the camera put on the wire, kept so tests can compare what the host decodes.
struct SentFrame {
    std::uint32_t sequence = 0;
    Mosaic decoded;  // what a correct decoder rebuilds
    bool compressed = false;
    std::uint8_t flags = 0;
    FrameStatistics statistics;
    Exposure exposure;
    SensorSettings settings;
    std::size_t bytes = 0;  // data bytes, without marker and headers
};

// When a sent frame was read out of the sensor and when its last byte (the closing header)
// went out on the bus; for latency measurements on the host side.
struct FrameTiming {
    std::uint32_t sequence = 0;
    Micros readoutAt{0};
    std::optional<Micros> sentAt;  // empty while bytes of the frame wait in the controller
};

class VideoStream {
public:
    static constexpr std::size_t kHistory = 16;

    VideoStream(const Scene& scene, const Mode9Encoder& encoder, std::uint64_t seed)
        : scene_(scene), encoder_(encoder), seed_(seed)
    {}

    // The sensor starts its first frame at `now` with the settings in force.
    void start(Micros now, const SensorSettings& settings);
    void stop();
    bool running() const { return running_; }

    // A strobe: the gain of `settings` acts on the frame being exposed (it is applied as the rows
    // are read out), the exposure values from the next frame boundary on.
    void latch(const SensorSettings& settings);
    // Reads out every frame that ends at or before `now`.
    void advance(Micros now, const ControllerRegisters& controller);
    // End of the frame being exposed; meaningful while running.
    Micros nextBoundary() const { return frameStart_ + frameTime(); }

    // Moves up to out.size() bytes of the stream into `out`.
    std::size_t take(std::span<std::uint8_t> out);
    std::size_t pending() const { return fifo_.size() - readPos_; }
    void flush();

    // The frame with this sequence number, or with these low 8 bits (header byte 0) for a
    // number below 256; null when it is no longer (or never was) in the history.
    const SentFrame* sentFrame(std::uint32_t sequence) const;
    const SentFrame* lastSent() const { return history_.empty() ? nullptr : &history_.back(); }
    const std::deque<FrameTiming>& timings() const { return timings_; }
    std::uint64_t framesSent() const { return framesSent_; }
    std::uint64_t framesDropped() const { return framesDropped_; }
    const SensorSettings& activeSettings() const { return active_; }
    void setSensorClock(std::uint32_t hz) { sensorClock_ = hz; }

private:
    Micros frameTime() const { return ExposureModel::evaluate(active_, sensorClock_).frameTime; }
    void readOut(Micros at, const ControllerRegisters& controller);
    void append(std::span<const std::uint8_t> bytes);

    const Scene& scene_;
    const Mode9Encoder& encoder_;
    std::uint64_t seed_;
    std::uint32_t sensorClock_ = 24'000'000;

    bool running_ = false;
    Micros streamStart_{0};
    Micros frameStart_{0};
    SensorSettings active_;
    std::optional<SensorSettings> latched_;
    bool exposureFlag_ = false;  // next sent frame is the first with new exposure values
    bool gainFlag_ = false;
    bool headerSent_ = false;  // the stream's first marker and header went out
    std::uint32_t sequence_ = 0;
    std::uint64_t sensorFrames_ = 0;

    std::vector<std::uint8_t> fifo_;
    std::size_t readPos_ = 0;
    std::deque<SentFrame> history_;
    Micros lastAdvance_{0};
    std::deque<FrameTiming> timings_;
    std::deque<std::size_t> unsentEnds_;  // fifo end offsets of the frames in timings_ not yet on the bus
    std::uint64_t framesSent_ = 0;
    std::uint64_t framesDropped_ = 0;
};

}  // namespace camera
