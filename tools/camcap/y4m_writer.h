// YUV4MPEG2 output: a stream header, then one "FRAME" record of three 4:4:4 planes per picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace camcap {

class Y4mWriter {
public:
    // Writes to `file` (not owned; may be stdout). The frame rate is numerator / denominator
    // frames per second.
    Y4mWriter(std::FILE* file, int width, int height, std::uint32_t rateNumerator, std::uint32_t rateDenominator);

    // "YUV4MPEG2 W640 H480 F15:1 Ip A1:1 C444\n" (the rate reduced to lowest terms).
    std::string Header() const;
    // One picture: 24-bit BGR, bottom row first. The header goes out before the first one.
    // False when the file cannot take it (disk full, closed pipe).
    bool WriteFrame(std::span<const std::uint8_t> bgrBottomUp);
    // The last picture once more (a frame interval in which no new picture came); false before
    // the first picture or when the file cannot take it.
    bool RepeatFrame();
    int framesWritten() const { return frames_; }

private:
    bool WritePlanes();

    std::FILE* file_;
    int width_, height_;
    std::uint32_t numerator_, denominator_;
    bool headerWritten_ = false;
    int frames_ = 0;
    std::vector<std::uint8_t> planes_;
};

}  // namespace camcap
