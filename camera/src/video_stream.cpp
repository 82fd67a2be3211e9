// Sensor frame timing and the live byte stream: marker, header, data; statistics ride in the following header.
#include "camera/video_stream.h"

#include <algorithm>

#include "camera/wire_format.h"

namespace camera {

void VideoStream::start(Micros now, const SensorSettings& settings)
{
    running_ = true;
    streamStart_ = now;
    frameStart_ = now;
    active_ = settings;
    latched_.reset();
    exposureFlag_ = false;
    gainFlag_ = false;
    headerSent_ = false;
    flush();
}

void VideoStream::stop()
{
    running_ = false;
    latched_.reset();
    flush();
}

void VideoStream::flush()
{
    fifo_.clear();
    readPos_ = 0;
    headerSent_ = false;
    unsentEnds_.clear();
}

void VideoStream::latch(const SensorSettings& settings)
{
    latched_ = settings;
}

void VideoStream::advance(Micros now, const ControllerRegisters& controller)
{
    sensorClock_ = controller.sensorClock();
    lastAdvance_ = now;
    while (running_ && nextBoundary() <= now) {
        const Micros boundary = nextBoundary();
        // The analogue gain acts as the rows are read out, so a gain taken while this frame was
        // exposed already shapes it; exposure values act from the next frame on. A host that
        // writes the exposure one frame ahead of the gain sees both arrive in one frame.
        if (latched_ && latched_->globalGain != active_.globalGain) {
            active_.globalGain = latched_->globalGain;
            gainFlag_ = true;
        }
        readOut(boundary, controller);
        frameStart_ = boundary;
        if (latched_) {
            exposureFlag_ = exposureFlag_ || !latched_->sameExposure(active_);
            active_ = *latched_;
            latched_.reset();
        }
    }
}

void VideoStream::readOut(Micros at, const ControllerRegisters& controller)
{
    ++sensorFrames_;
    // The controller holds one frame: while the last one is still going out, this one is lost.
    if (pending() > 0) {
        ++framesDropped_;
        return;
    }
    const Exposure exposure = ExposureModel::evaluate(active_, sensorClock_);
    const double seconds = std::chrono::duration<double>(at - streamStart_).count();
    const Mosaic full = SensorRenderer::readout(scene_, seconds, exposure, seed_ * 0x9E37'79B9ULL + sensorFrames_);
    const FrameStatistics stats = measure(full, controller.window());
    CodedFrame coded;
    if (!encodeFrame(subsample(full, controller.subsampleLevel()), controller.compressionOn(), encoder_, coded)) {
        ++framesDropped_;
        return;
    }

    std::uint8_t flags = header_flag::kFrameFull;
    if (exposureFlag_) flags |= header_flag::kExposureApplied;
    if (gainFlag_) flags |= header_flag::kGainApplied;
    exposureFlag_ = gainFlag_ = false;
    ++sequence_;

    if (!headerSent_) {
        append(kFrameMarker);
        append(buildHeader(0, header_flag::kFrameFull, 0, 0));
        headerSent_ = true;
    }
    append(coded.data);
    append(kFrameMarker);
    append(buildHeader(static_cast<std::uint8_t>(sequence_), flags, stats.aewY, stats.aeY));

    SentFrame sent{sequence_, std::move(coded.decoded), coded.compressed, flags, stats, exposure,
                   active_,   coded.data.size()};
    history_.push_back(std::move(sent));
    if (history_.size() > kHistory) history_.pop_front();
    // Frames still on their way out stay in the timings: those are the ones waiting for a stamp.
    timings_.push_back({sequence_, at, std::nullopt});
    unsentEnds_.push_back(fifo_.size());
    while (timings_.size() > std::max(kHistory, unsentEnds_.size())) timings_.pop_front();
    ++framesSent_;
}

void VideoStream::append(std::span<const std::uint8_t> bytes)
{
    if (readPos_ == fifo_.size()) {
        fifo_.clear();
        readPos_ = 0;
    }
    fifo_.insert(fifo_.end(), bytes.begin(), bytes.end());
}

std::size_t VideoStream::take(std::span<std::uint8_t> out)
{
    const std::size_t n = std::min(out.size(), pending());
    std::copy_n(fifo_.begin() + static_cast<std::ptrdiff_t>(readPos_), n, out.begin());
    readPos_ += n;
    for (auto timing = timings_.end() - static_cast<std::ptrdiff_t>(unsentEnds_.size());
         !unsentEnds_.empty() && unsentEnds_.front() <= readPos_; ++timing) {
        timing->sentAt = lastAdvance_;
        unsentEnds_.pop_front();
    }
    return n;
}

const SentFrame* VideoStream::sentFrame(std::uint32_t sequence) const
{
    // Newest first, so a header tag (the low 8 bits) names the latest frame that carries it.
    for (auto it = history_.rbegin(); it != history_.rend(); ++it)
        if (it->sequence == sequence || (sequence <= 0xFF && (it->sequence & 0xFF) == sequence)) return &*it;
    return nullptr;
}

}  // namespace camera
