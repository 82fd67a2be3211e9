// The still-picture pipeline as the picture download uses it: one object per mode switch,
// configured once, then run on the decoder input of every picture and clip frame.
#pragma once

#include <cstdint>
#include <memory>

#include "picture_resources.h"
#include "user/module_types.h"

namespace zvqm {

// Touched only under the library lock.
class StillPipeline {
public:
    StillPipeline();
    ~StillPipeline();
    StillPipeline(const StillPipeline&) = delete;
    StillPipeline& operator=(const StillPipeline&) = delete;

    // Creation and configuration for still pictures with the colour registry record, of which only
    // the fields read (bit n for field n) are applied. False when its parts cannot be allocated.
    bool Create(const LONG (&colourRecord)[kColourRecordFields], std::uint32_t fieldsRead);
    // Output rows bottom-up or top-down, and the second output option.
    void SetOutputOrder(bool bottomUp, bool secondOption);
    // 0 = 640 x 480, 1 = 320 x 240, 2 = 160 x 120; false for other formats.
    bool SetVideoFormat(int format);
    // 0 = raw sensor data, 9 = compressed; false for a mode the decoder refuses.
    bool SetCompressMode(BYTE mode);
    void SetBrightness(int brightness);
    void SetContrast(double contrast);
    void SetEdgeScale(double edgeScale);
    void SetGamma(double gamma);
    // Decodes `length` bytes of decoder input (data between two copies of the header bytes,
    // then 0x03 0xEF) into `image`: width x height pixels of blue, green, red. `work` is the
    // picture work buffer (kWorkBytes), free for the pipeline's planes once the input is read.
    // Returns whether the frame decoded without error; the image is written either way.
    bool Run(unsigned long length, BYTE* input, BYTE* whiteBalanceScratch, BYTE* work, BYTE* image);

    // The raw sensor image of the last run ((width + 6) x (height + 6), image at row and column 3).
    const BYTE* RawImage() const;
    int Width() const;
    int Height() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace zvqm
