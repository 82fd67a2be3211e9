// Tests of the mode-9 encoder and the mode-0 writer against the decompressor.
#include "imagelib/mode9_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "imagelib/mode0_writer.h"
#include "imagelib/qtr415_decompress.h"
#include "imagelib/raw_image_layout.h"
#include "test_images.h"

namespace imagelib::testing {
namespace {

// Test parameter for one frame size; gtest passes it to each RoundTrip test and prints it through
// PrintTo below.
struct Size {
    unsigned width, height;
};
// Found by gtest through argument-dependent lookup, so a failing parameter prints as "640x480" and
// not as raw bytes.
void PrintTo(const Size& size, std::ostream* os)
{
    *os << size.width << "x" << size.height;
}
// Every video format of the camera.
constexpr Size kFormats[] = {{640, 480}, {320, 240}, {160, 120}, {352, 288}, {176, 144}, {88, 72}};

// A function-local static built on first use and shared by every test below through a const
// reference.
const Mode9Encoder& Encoder()
{
    static const Mode9Encoder encoder;
    return encoder;
}

// result is the decompressor's return value (the pixel count in these tests), error its VLC error
// flag, and image the width x height pixels in raster order without the raw border.
struct Decoded {
    int result;
    bool error;
    std::vector<std::uint8_t> image;  // the image area only
};

// Decodes into a buffer with the full raw layout, border included, then copies out only the image
// pixels through RawPixelOffset, so the result compares directly with an unbordered width x height
// vector.
Decoded Decode(std::vector<std::uint8_t> data, Size size, unsigned char mode)
{
    QTR415Decompress decoder;
    decoder.SetRes(static_cast<unsigned short>(size.width), static_cast<unsigned short>(size.height));
    // EXPECT and not ASSERT: a refused mode is reported, yet decoding still runs and its error
    // flag shows the failure as well.
    EXPECT_TRUE(decoder.SetCompressMode(mode));
    std::vector<std::uint8_t> raw(RawImageBytes(size.width, size.height));
    Decoded out;
    out.result = decoder.image_Decompress(data.data(), raw.data(), data.size(), false);
    out.error = decoder.GetIsVLCError();
    for (unsigned y = 0; y < size.height; ++y)
        for (unsigned x = 0; x < size.width; ++x) out.image.push_back(raw[RawPixelOffset(size.width, x, y)]);
    return out;
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& image, Size size,
                                 std::vector<std::uint8_t>& reconstruction)
{
    // Sized for the worst case and trimmed afterwards to the bytes the encoder reports.
    std::vector<std::uint8_t> out(Mode9Encoder::MaxEncodedSize(size.width, size.height));
    // The encoder writes here the pixels the decoder will produce; mode 9 is lossy, so tests
    // compare the decoded image with this and not with the source.
    reconstruction.assign(image.size(), 0);
    // The view is {data, stride, width, height}; here the stride equals the width because the
    // image is dense.
    const std::size_t bytes =
        Encoder().Encode({image.data(), size.width, size.width, size.height}, out, reconstruction.data());
    // Zero is how the encoder reports a refusal, as RefusesUnsupportedSizesAndShortOutput shows.
    EXPECT_NE(bytes, 0u);
    out.resize(bytes);
    return out;
}

// Peak signal-to-noise ratio in dB for 8-bit samples over equal-sized vectors; identical inputs
// give 99 and not infinity. Example: a squared-error total equal to the pixel count (mean error 1)
// gives 10 * log10(65025), about 48.1 dB.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double squared = 0;
    // The bytes are promoted to int before subtracting, so a negative difference squares correctly
    // without wrapping.
    for (std::size_t i = 0; i < a.size(); ++i) squared += (a[i] - b[i]) * (a[i] - b[i]);
    return squared == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * a.size() / squared);
}

class RoundTrip : public ::testing::TestWithParam<Size> {};

TEST_P(RoundTrip, NaturalMosaicDecodesToTheEncodersReconstruction)
{
    const Size size = GetParam();
    // The third argument is the seed; using the width gives each format its own picture.
    const std::vector<std::uint8_t> image = MakeNaturalMosaic(size.width, size.height, size.width);
    std::vector<std::uint8_t> reconstruction;
    const std::vector<std::uint8_t> data = Encode(image, size, reconstruction);
    const Decoded decoded = Decode(data, size, 9);
    EXPECT_FALSE(decoded.error);
    EXPECT_EQ(decoded.result, static_cast<int>(size.width * size.height));
    // The decoder must reproduce the encoder's reconstruction pixel for pixel.
    EXPECT_EQ(decoded.image, reconstruction);
    // A natural picture keeps its quality and compresses well below 8 bits a pixel.
    EXPECT_GT(Psnr(image, reconstruction), 35.0);
    // Bits per pixel: at 640x480 (307,200 pixels) 4.5 bits allow up to 172,800 bytes.
    EXPECT_LT(data.size() * 8.0 / image.size(), 4.5);
}

TEST_P(RoundTrip, NoiseDecodesToTheEncodersReconstruction)
{
    const Size size = GetParam();
    // Noise checks only exactness: it has no quality or size bound because it does not compress
    // well.
    const std::vector<std::uint8_t> image = MakeNoiseImage(size.width, size.height, size.height);
    std::vector<std::uint8_t> reconstruction;
    const Decoded decoded = Decode(Encode(image, size, reconstruction), size, 9);
    EXPECT_FALSE(decoded.error);
    EXPECT_EQ(decoded.result, static_cast<int>(size.width * size.height));
    EXPECT_EQ(decoded.image, reconstruction);
}

// Mode 0 stores one byte per pixel, so the writer must fill exactly image.size() bytes and
// decoding must give the image back unchanged.
TEST_P(RoundTrip, ModeZeroIsExact)
{
    const Size size = GetParam();
    const std::vector<std::uint8_t> image = MakeNoiseImage(size.width, size.height, 7);
    std::vector<std::uint8_t> data(image.size());
    ASSERT_EQ(WriteMode0({image.data(), size.width, size.width, size.height}, data), image.size());
    const Decoded decoded = Decode(data, size, 0);
    EXPECT_FALSE(decoded.error);
    EXPECT_EQ(decoded.image, image);
}

// The name generator gives each instance a readable suffix such as 640x480 in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P(VideoFormats, RoundTrip, ::testing::ValuesIn(kFormats), [](const auto& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

TEST(Mode9Encoder, ExtremeValuesAndEdgesRoundTrip)
{
    const Size size{16, 8};
    std::vector<std::uint8_t> image(128);
    // Runs of three: i = 0..2 give 255, 3..5 give 0, 6..8 give 255, so pixels two columns apart
    // (the prediction distance) often jump by 255 and need escapes.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = (i / 3) % 2 == 0 ? 255 : 0;
    std::vector<std::uint8_t> reconstruction;
    const Decoded decoded = Decode(Encode(image, size, reconstruction), size, 9);
    EXPECT_FALSE(decoded.error);
    EXPECT_EQ(decoded.image, reconstruction);
    // Escapes reach 0 and 248 exactly; 255 is 7 away from the top escape and reached by +20 steps.
    for (std::size_t i = 0; i < image.size(); ++i) EXPECT_LE(std::abs(image[i] - reconstruction[i]), 7) << i;
}

TEST(Mode9Encoder, StridedInputIsRead)
{
    const Size size{16, 4};
    std::vector<std::uint8_t> wide(32 * 4, 0);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 16; ++x) wide[y * 32 + x] = static_cast<std::uint8_t>(16 * y + x);
    std::vector<std::uint8_t> out(Mode9Encoder::MaxEncodedSize(16, 4)), reconstruction(64);
    const std::size_t bytes = Encoder().Encode({wide.data(), 32, 16, 4}, out, reconstruction.data());
    out.resize(bytes);
    EXPECT_EQ(Decode(out, size, 9).image, reconstruction);
    EXPECT_EQ(reconstruction[16], 16);  // row 1 starts with its raw sample
}

// Sizes 10x10 and 13x10 are refused, and so is VGA with only 10 output bytes.
TEST(Mode9Encoder, RefusesUnsupportedSizesAndShortOutput)
{
    std::vector<std::uint8_t> image(640 * 480, 128), out(Mode9Encoder::MaxEncodedSize(640, 480));
    EXPECT_EQ(Encoder().Encode({image.data(), 10, 10, 10}, out), 0u);
    EXPECT_EQ(Encoder().Encode({image.data(), 13, 13, 10}, out), 0u);
    EXPECT_EQ(Encoder().Encode({image.data(), 640, 640, 480}, std::span(out).first(10)), 0u);
    // A flat frame costs 16 raw bits and one bit per further pixel in each row.
    EXPECT_EQ(Encoder().Encode({image.data(), 640, 640, 480}, out), (480u * (16 + 638) + 7) / 8);
}

// The first call has one byte too few (63 for 64 pixels); the second refuses 8x8 even with enough
// room.
TEST(Mode0Writer, RefusesUnsupportedSizesAndShortOutput)
{
    std::vector<std::uint8_t> image(64, 1), out(63);
    EXPECT_EQ(WriteMode0({image.data(), 16, 16, 4}, out), 0u);
    std::vector<std::uint8_t> large(64);
    EXPECT_EQ(WriteMode0({image.data(), 8, 8, 8}, large), 0u);
}

}  // namespace
}  // namespace imagelib::testing
