// The still-picture pipeline in its plain form: the image library's frame decompressor and a
// bilinear colour reconstruction, with no white balance, tone curve or enhancement, so the
// colour settings are kept but not applied.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imagelib/qtr415_decompress.h"
#include "imagelib/raw_image_layout.h"
#include "still_pipeline.h"

namespace zvqm {
namespace {

// Indexed by video format 0 to 2, giving 640 x 480, 320 x 240 and 160 x 120.
constexpr int kFormatWidth[] = {640, 320, 160};
constexpr int kFormatHeight[] = {480, 240, 120};

// Mirrors a coordinate that steps one or two past the image back inside, keeping its parity.
int Reflect(int value, int size)
{
    // Reflection keeps parity because 2 * (size - 1) is even: with size 640, -1 gives 1 and 640
    // gives 638, so a neighbour stays on the same colour.
    if (value < 0) return -value;
    if (value >= size) return 2 * (size - 1) - value;
    return value;
}

}  // namespace

struct StillPipeline::Parts {
    QTR415Decompress decoder;
    std::vector<BYTE> raw;
    int width = 640;
    int height = 480;
    bool bottomUp = true;

    int Sample(int x, int y) const
    {
        // Reads through the image library's raw layout for the current width and height, after
        // Reflect folds outside coordinates back in.
        return raw[imagelib::RawPixelOffset(width, Reflect(x, width), Reflect(y, height))];
    }
    int Cross(int x, int y) const
    {
        // The integer average truncates: neighbours 10, 11, 12 and 13 sum to 46 and give 11.
        return (Sample(x - 1, y) + Sample(x + 1, y) + Sample(x, y - 1) + Sample(x, y + 1)) / 4;
    }
    int Diagonal(int x, int y) const
    {
        return (Sample(x - 1, y - 1) + Sample(x + 1, y - 1) + Sample(x - 1, y + 1) + Sample(x + 1, y + 1)) / 4;
    }
    int Across(int x, int y) const { return (Sample(x - 1, y) + Sample(x + 1, y)) / 2; }
    int Along(int x, int y) const { return (Sample(x, y - 1) + Sample(x, y + 1)) / 2; }

    // Blue at (even x, even y), red at (odd x, odd y), green elsewhere.
    void Colour(BYTE* image) const
    {
        for (int y = 0; y < height; ++y) {
            // Bottom-up output puts source row 0 into the last output row, e.g. row 479 for height
            // 480.
            BYTE* row = image + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * width * 3;
            for (int x = 0; x < width; ++x) {
                int blue, green, red;
                const int own = Sample(x, y);
                const bool oddX = (x & 1) != 0;
                const bool oddY = (y & 1) != 0;
                // On a blue site the four orthogonal neighbours are green and the four diagonal
                // ones red; red sites mirror this.
                if (!oddX && !oddY) {
                    blue = own, green = Cross(x, y), red = Diagonal(x, y);
                } else if (oddX && oddY) {
                    red = own, green = Cross(x, y), blue = Diagonal(x, y);
                } else if (!oddY) {
                    // Green on an even, blue row: its left and right neighbours are blue, those
                    // above and below red.
                    green = own, blue = Across(x, y), red = Along(x, y);
                } else {
                    // Green on an odd, red row: left and right are red, above and below blue.
                    green = own, red = Across(x, y), blue = Along(x, y);
                }
                row[3 * x] = static_cast<BYTE>(blue);
                row[3 * x + 1] = static_cast<BYTE>(green);
                row[3 * x + 2] = static_cast<BYTE>(red);
            }
        }
    }
};

StillPipeline::StillPipeline() = default;
StillPipeline::~StillPipeline() = default;

bool StillPipeline::Create(const LONG (&)[kColourRecordFields])
{
    parts_.reset(new (std::nothrow) Parts);
    if (!parts_) return false;
    try {
        // Sized once for 640 x 480 and never resized; SetVideoFormat changes only width, height
        // and the decoder resolution.
        parts_->raw.resize(imagelib::RawImageBytes(640, 480));
    } catch (const std::bad_alloc&) {
        parts_.reset();
        return false;
    }
    parts_->decoder.SetIsDual_DSC_ModeActive(true);
    // Matches the Parts defaults of 640 x 480, so Run works before any SetVideoFormat.
    parts_->decoder.SetRes(640, 480);
    return true;
}

void StillPipeline::SetOutputOrder(bool bottomUp, bool)
{
    parts_->bottomUp = bottomUp;
}

bool StillPipeline::SetVideoFormat(int format)
{
    if (format < 0 || format > 2) return false;
    parts_->width = kFormatWidth[format];
    parts_->height = kFormatHeight[format];
    parts_->decoder.SetRes(static_cast<unsigned short>(parts_->width), static_cast<unsigned short>(parts_->height));
    return true;
}

bool StillPipeline::SetCompressMode(BYTE mode)
{
    return parts_->decoder.SetCompressMode(mode);
}

// These take the colour values and do nothing with them.
void StillPipeline::SetBrightness(int) {}
void StillPipeline::SetContrast(double) {}
void StillPipeline::SetEdgeScale(double) {}
void StillPipeline::SetGamma(double) {}

bool StillPipeline::Run(unsigned long length, BYTE* input, BYTE*, BYTE*, BYTE* image)
{
    // Cleared on every run, so a skipped or failed decode yields black rather than the previous
    // frame.
    std::fill(parts_->raw.begin(), parts_->raw.end(), BYTE{0});
    bool decoded = false;
    // The input is 6 header bytes, the data, 6 header bytes and 2 tail bytes, 14 around the data:
    // length 1014 passes the 1000 data bytes starting at input + 6.
    if (length >= 14) {
        parts_->decoder.image_Decompress(input + 6, parts_->raw.data(), length - 14, true);
        decoded = !parts_->decoder.GetIsVLCError();
    }
    // Colour runs even when decoding failed, so the image is always written.
    parts_->Colour(image);
    return decoded;
}

const BYTE* StillPipeline::RawImage() const
{
    return parts_->raw.data();
}

int StillPipeline::Width() const
{
    return parts_->width;
}

int StillPipeline::Height() const
{
    return parts_->height;
}

}  // namespace zvqm
