// Row kernels of the colour paths, white balance and defect detection, one set per instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel_ops.h"
#include "still_pixel_ops.h"

namespace imagelib {

// Pixel writer of the mode-9 frame decoder (dpcm_kernels.h): one symbol at a time, or the AVX
// writer, which goes with the sets whose instruction set includes AVX.
enum class DecoderPixels : std::uint8_t { kScalar, kAvx };

// Pointers address image column 0 of their row; every kernel computes columns [x0, x1) or
// [0, width) and may read up to two columns (five-row windows: two rows) beyond them.
struct PixelKernelSet {
    const char* name;
    // Tone mapping of n samples: own[i] through `other` at the offsets i whose parity is even when
    // otherAtEven (odd otherwise) and through `green` elsewhere; green[i] (when not null) through
    // `green` everywhere, complemented (255 - value, as hqGreenRow reads it). own may be src (in place).
    void (*toneMapRow)(const std::uint8_t* src, std::uint8_t* own, std::uint8_t* green, int n,
                       const std::uint8_t* greenCurve, const std::uint8_t* otherCurve, bool otherAtEven);
    // Green of the high-quality path (kept in 16 bits: every later step works on 16-bit lanes) from
    // five rows of complemented green-curve samples (pixel::HqGreen); greenAtEven: the sites of even
    // x are green in this row.
    void (*hqGreenRow)(const std::uint8_t* const complementedQ[5], std::int16_t* g, int x0, int x1, bool greenAtEven);
    // Diff sums of the high-quality path (pixel::HqDiffSum), columns [0, width).
    void (*hqDiffRow)(const std::uint8_t* p, const std::int16_t* g, std::int16_t* fd, int width);
    // Luma of the high-quality path from the diff sums of the rows above, at and below, and green.
    void (*hqLumaRow)(const std::int16_t* const fd[3], const std::int16_t* g, std::int16_t* luma, int width,
                      bool blueRow);
    // Output row of the high-quality path: colour differences again from the diff sums and green,
    // sharpening from the three luma rows (sharpen is false on the first and last image row).
    void (*hqOutputRow)(const std::int16_t* const luma[3], const std::int16_t* const fd[3], const std::int16_t* g,
                        std::uint8_t* bgr, int width, bool blueRow, bool sharpen, int zone, int gain,
                        pixel::ColourCoefficients k);
    // Whole output row of the fast path from three tone-mapped mosaic rows.
    void (*fastRow)(const std::uint8_t* const p[3], std::uint8_t* bgr, int width, bool blueRow, int threshold, int gain,
                    pixel::ColourCoefficients k);
    // White-balance cells of one row pair (blue row, red row).
    void (*awbCellRow)(const std::uint8_t* blueRow, const std::uint8_t* redRow, int cells, pixel::AwbCoefficients k,
                       std::int16_t* y, std::int16_t* i, std::int16_t* q);
    // Adds the cells of one row pair (their Y, I, Q and samples) that pass the window to sums.
    void (*awbSelectRow)(const std::int16_t* y, const std::int16_t* i, const std::int16_t* q,
                         const std::uint8_t* blueRow, const std::uint8_t* redRow, int cells,
                         const pixel::AwbWindow& window, pixel::AwbSums* sums);
    // Defect detection on image row `row` (pointer at column 0), columns [x0, x1): appends the
    // columns of the defects found, in order, to xs and returns their number. Thresholds 1 .. 255.
    int (*defectRow)(const std::uint8_t* row, std::ptrdiff_t stride, int x0, int x1, bool greenAtEven,
                     int ringThreshold, int neighbourThreshold, std::uint16_t* xs);
    // Still enhancement: luminance and colour differences of n BGR pixels (still::Yuv); returns the
    // sum of the luminances.
    std::uint64_t (*stillYuvRow)(const std::uint8_t* bgr, std::int16_t* y, std::int16_t* u, std::int16_t* v, int n);
    // Still enhancement: n pixels back to BGR (still::Bgr); every y is 0 or more, lumaTable holds
    // still::kLumaTableSize entries.
    void (*stillBgrRow)(const std::int16_t* y, const std::int16_t* u, const std::int16_t* v, int n,
                        const int* lumaTable, still::LumaScale scale, int cs, int sn, std::uint8_t* bgr);
    // Still green pass of one row, columns [x0, x1): green sites (even x when greenAtEven, odd x
    // otherwise) copy t, the others take still::Green. Vector sets need narrow tables as below.
    void (*stillGreenRow)(const std::int16_t* t, std::ptrdiff_t s, std::int16_t* g, int x0, int x1, bool greenAtEven,
                          int k4, int l4);
    // Still colour pass of one image row, columns [0, width): t and g at column 0 of the row in the
    // bordered table plane and the green plane (rows s and gs apart). Vector sets need table values
    // within still::kNarrowTableMin .. kNarrowTableMax.
    void (*stillColourRow)(const std::int16_t* t, const std::int16_t* g, std::ptrdiff_t s, std::ptrdiff_t gs, int width,
                           bool blueRow, std::uint8_t* bgr);
    // Still sharpening of one luminance row's columns [x0, x1) into out from the unsharpened rows
    // above, at and below it; step: the table of still::Sharpen.
    void (*stillSharpenRow)(const std::int16_t* above, const std::int16_t* current, const std::int16_t* below,
                            std::int16_t* out, int x0, int x1, const int* step);
    // Still impulse cleaning (still::CleanImpulse) of one luminance row's columns [x0, x1), in order.
    void (*stillImpulseRow)(std::int16_t* row, std::ptrdiff_t stride, int x0, int x1);
    DecoderPixels decoderPixels;
};

const PixelKernelSet& ScalarKernels();
// Vector sets compiled in and supported by this CPU, best first.
const std::vector<PixelKernelSet>& VectorKernels();
// The set new objects (colour paths, defect detection, frame decoder) start with: the one
// CAMDEV_SIMD names ("scalar" forces the scalar reference everywhere), else the best vector set.
const PixelKernelSet& DefaultKernels();
const PixelKernelSet* FindKernels(const char* name);

}  // namespace imagelib
