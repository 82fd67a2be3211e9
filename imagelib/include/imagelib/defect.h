// Hot-pixel correction on the raw mosaic: isolated bright samples become the mean of their ring.
#pragma once

#include <cstdint>

namespace imagelib {

struct PixelKernelSet;

class CDefect {
public:
    struct Position {
        std::uint16_t x;
        std::uint16_t y;
    };
    static constexpr std::uint32_t kListCapacity = 352 * 288;
    static constexpr unsigned short kMaxWidth = 4096;
    // Ring samples that must differ from the sample under test: all of them.
    static constexpr unsigned char kRequiredRingCount = 8;

    CDefect();

    // At most kMaxWidth wide and not empty; anything else is refused (false), the size stays.
    bool SetRes(unsigned short w, unsigned short h);
    // Low light: both thresholds 18; otherwise ring threshold 50 and neighbour threshold 80.
    void SetIsLowLightCndActive(bool active);
    // Detects on the samples as decoded, then corrects in list order, in place.
    void Img_Defect(unsigned char* raw);

    std::uint32_t DefectCount() const { return defectCount_; }
    const Position* Defects() const { return list_; }
    unsigned char RingThreshold() const { return ringThreshold_; }
    unsigned char NeighbourThreshold() const { return neighbourThreshold_; }

    // Chooses the detection kernel by name ("scalar" or a vector instruction set); false if unknown.
    bool SelectKernelSet(const char* name);
    const char* KernelSetName() const;

private:
    unsigned char ringThreshold_ = 50;
    unsigned char neighbourThreshold_ = 80;
    std::uint32_t defectCount_ = 0;
    unsigned short width_ = 352;
    unsigned short height_ = 288;
    unsigned short stride_ = 358;
    unsigned short doubleStride_ = 716;
    Position list_[kListCapacity]{};
    bool lowLight_ = false;
    std::uint16_t rowHits_[kMaxWidth]{};
    const PixelKernelSet* kernels_;
};

}  // namespace imagelib
