// Still-picture shell: formats, picture layout, white balance wiring, short inputs, colour record.
#include "imagelib/still_shell.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "imagelib/frame_header_builder.h"
#include "raw_image.h"

namespace imagelib {
namespace {

using testing::Site;
using testing::SiteAt;

constexpr unsigned kVgaW = 640, kVgaH = 480;
// Guard bytes beyond the picture start as 0xA5, so a test can check that nothing is written past
// the picture's last byte.
constexpr std::size_t kGuard = 64;

// Decoder input: 6 leading bytes, the picture data, the frame header.
std::vector<unsigned char> DecoderInput(const std::vector<std::uint8_t>& data)
{
    // The header is built from default fields and copied to the very end, with the picture data
    // after six zero bytes; for 320x240 data the input is 6 + 76800 + header.size() bytes.
    const auto header = BuildFrameHeader(FrameHeaderFields{});
    std::vector<unsigned char> input(6 + data.size() + header.size(), 0);
    std::copy(data.begin(), data.end(), input.begin() + 6);
    std::copy(header.begin(), header.end(), input.end() - static_cast<std::ptrdiff_t>(header.size()));
    return input;
}

// A raw mosaic with the samples of the given blue, green and red everywhere.
std::vector<std::uint8_t> Mosaic(unsigned w, unsigned h, int b, int g, int r)
{
    // One byte per site, and SiteAt decides whether that site takes r, b or g.
    std::vector<std::uint8_t> m(static_cast<std::size_t>(w) * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const Site s = SiteAt(static_cast<int>(x), static_cast<int>(y));
            m[y * w + x] = static_cast<std::uint8_t>(s == Site::kRed ? r : s == Site::kBlue ? b : g);
        }
    return m;
}

// Buffers are sized for 640x480, which also covers the 320x240 and 160x120 formats these tests
// run.
struct StillRun {
    explicit StillRun(short format)
    {
        // SetVideoFormat answers 1 for an accepted format; compress mode 0 is set before any
        // decode.
        EXPECT_EQ(shell.SetVideoFormat(format), 1);
        EXPECT_TRUE(shell.SetCompressMode(0));
    }
    long Decode(std::vector<unsigned char>& input)
    {
        // Shell gets the input length and bytes, the white-balance work area and the output
        // picture, and answers 1 when it has written a picture.
        return shell.Shell(static_cast<unsigned long>(input.size()), input.data(), awbWork.data(), image.data());
    }
    // Pixel (x, y) of the picture, y counted from the top, channel 0 blue.
    int At(unsigned x, unsigned y, int channel) const
    {
        // The output is stored bottom-up, so row y from the top is buffer row Height - 1 - y; for
        // 320x240, (60, 40) is at byte (199 * 320 + 60) * 3 + channel.
        return image[((shell.Height() - 1 - y) * shell.Width() + x) * 3 + static_cast<unsigned>(channel)];
    }
    CStillShell shell;
    std::vector<short> awbWork = std::vector<short>(AwbWorkElements(kVgaW, kVgaH));
    std::vector<unsigned char> image = std::vector<unsigned char>(OutputImageBytes(kVgaW, kVgaH) + kGuard, 0xA5);
};

TEST(StillShell, VideoFormats)
{
    struct Case {
        short type;
        unsigned long w, h;
    };
    // Formats 6 and 7 give the same sizes as 1 and 2, and 11 is the largest size.
    const Case accepted[] = {{0, 640, 480}, {1, 320, 240}, {2, 160, 120}, {3, 352, 288},   {4, 176, 144},
                             {5, 88, 72},   {6, 320, 240}, {7, 160, 120}, {11, 1280, 1008}};
    CStillShell shell;
    for (const Case& c : accepted) {
        EXPECT_EQ(shell.SetVideoFormat(c.type), 1) << c.type;
        EXPECT_EQ(shell.Width(), c.w);
        EXPECT_EQ(shell.Height(), c.h);
        EXPECT_EQ(shell.ColorProcess()->Width(), c.w);
    }
    // A refused format keeps the size of the last accepted one, here 1280 from format 11.
    for (const short refused : {-1, 8, 10, 12}) EXPECT_EQ(shell.SetVideoFormat(refused), 0) << refused;
    EXPECT_EQ(shell.Width(), 1280u);
    EXPECT_FALSE(shell.SetCompressMode(5));
    EXPECT_TRUE(shell.SetCompressMode(9));
}

// Format 1 fills exactly 230400 bytes, blue-green-red, bottom-up: a red patch near the top of a
// grey picture appears near the end of the buffer.
TEST(StillShell, QvgaPictureLayout)
{
    StillRun run(1);
    auto raw = Mosaic(320, 240, 120, 120, 120);
    // Inside the patch, red sites hold 220 and every other site holds 40, so the reconstructed red
    // stands far above green and blue.
    for (unsigned y = 20; y < 60; ++y)
        for (unsigned x = 20; x < 100; ++x)
            if (SiteAt(static_cast<int>(x), static_cast<int>(y)) != Site::kRed)
                raw[y * 320 + x] = 40;
            else
                raw[y * 320 + x] = 220;
    auto input = DecoderInput(raw);
    EXPECT_EQ(run.Decode(input), 1);
    EXPECT_FALSE(run.shell.GetIsVLCError());
    EXPECT_EQ(run.shell.PictureCounter(), 1u);
    // 320 * 240 * 3 = 230400 is the picture's length, so every guard byte after it must still be
    // 0xA5.
    for (std::size_t i = 230400; i < run.image.size(); ++i) ASSERT_EQ(run.image[i], 0xA5) << i;
    EXPECT_GT(run.At(60, 40, 2), run.At(60, 40, 0) + 100);
    EXPECT_GT(run.At(60, 40, 2), run.At(60, 40, 1) + 100);
    // Away from the patch the picture stays grey, with all channels within 3 of each other.
    EXPECT_LT(std::abs(run.At(200, 200, 2) - run.At(200, 200, 0)), 3);
    EXPECT_LT(std::abs(run.At(200, 200, 1) - run.At(200, 200, 0)), 3);
}

// A warm cast (red above green, blue below) is balanced away; with manual white balance it stays.
TEST(StillShell, WhiteBalanceRemovesACast)
{
    for (const bool manual : {false, true}) {
        StillRun run(2);
        run.shell.SetAWBManualMode(manual);
        // The mosaic has blue 105, green 120 and red 125, so without balancing the centre's red
        // exceeds its blue by well over 10.
        auto input = DecoderInput(Mosaic(160, 120, 105, 120, 125));
        ASSERT_EQ(run.Decode(input), 1);
        const int spread = run.At(80, 60, 2) - run.At(80, 60, 0);
        if (manual)
            EXPECT_GT(spread, 10);
        else
            EXPECT_LE(std::abs(spread), 2);
    }
}

// Inputs too short for the data, the header or anything at all still give a whole picture: two
// runs into buffers of different contents write the same 57600 bytes and nothing beyond them.
TEST(StillShell, ShortInputsStillGiveAPicture)
{
    // The lengths run from no input at all up to far less than a 160x120 picture needs.
    for (const std::size_t length : {0u, 5u, 8u, 13u, 14u, 20u, 1000u}) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> input(length, 0x5A);
        std::vector<unsigned char> pictures[2];
        for (const unsigned char fill : {0x00, 0xFF}) {
            StillRun run(2);
            ASSERT_TRUE(run.shell.SetCompressMode(9));
            std::fill(run.image.begin(), run.image.end(), fill);
            // A zero length is passed with a null input pointer.
            EXPECT_EQ(run.shell.Shell(static_cast<unsigned long>(length), length ? input.data() : nullptr,
                                      run.awbWork.data(), run.image.data()),
                      1);
            // The byte just after the 160 * 120 * 3 picture bytes keeps its fill, and the short
            // input raises the VLC error flag.
            EXPECT_EQ(run.image[160 * 120 * 3], fill);
            EXPECT_TRUE(run.shell.GetIsVLCError());
            // Fill 0x00 stores into slot 0 and 0xFF into slot 1, so equal slots show the output
            // never depends on what the buffer held before.
            pictures[fill & 1].assign(run.image.begin(), run.image.begin() + 160 * 120 * 3);
        }
        EXPECT_EQ(pictures[0], pictures[1]);
    }
    CStillShell shell;
    std::vector<short> awb(AwbWorkElements(kVgaW, kVgaH));
    unsigned char data[16]{};
    // A null output or a null work area gives 0 instead of a picture.
    EXPECT_EQ(shell.Shell(16, data, awb.data(), nullptr), 0);
    EXPECT_EQ(shell.Shell(16, data, nullptr, data), 0);
}

TEST(StillShell, ColourRecord)
{
    tagSellIniLibParameter p{};
    p.awbQIGain = 1000;
    p.awbQIAngle = 45;
    p.awbIMax = 148;  // 20
    p.awbIMin = 48;   // -80
    p.awbQMax = 153;  // 20
    p.awbQMin = 128;  // -10
    p.awbSelRatio = 80;
    p.yKillerMax = 230;
    p.awbRGainMax = 1800;
    p.awbRGainMin = 1000;
    p.awbBGainMax = 2000;
    p.awbBGainMin = 800;
    p.hue = 90;
    p.edgeThreshold = 12;
    p.hqEdgeGain = 300;
    p.lqEdgeGain = 700;
    // Gains and gamma are given in thousandths: 1800 becomes 1.8 and 650 becomes 0.65.
    p.gamma = 650;
    struct Case {
        int quality, hqFlag;
        double edgeScale;
    };
    // The compression quality level decides last: 0, 1 and 3 are high quality.
    const Case cases[] = {{0, 0, 0.3}, {1, 0, 0.3}, {3, 0, 0.3}, {2, 1, 0.7}, {4, 1, 0.7}, {-1, 1, 0.7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        CStillShell shell;
        p.cmpQualityLevel = c.quality;
        p.hqFlag = c.hqFlag;
        ASSERT_TRUE(shell.IniColorProcessParameter(p));
        const CStillColorProcess& colour = *shell.ColorProcess();
        EXPECT_DOUBLE_EQ(colour.EdgeScale(), c.edgeScale);
        EXPECT_EQ(colour.EdgeThreshold(), 12);
        // A hue of 90 comes out as cosine 0 and sine 16384, so the rotation is stored at a scale
        // of 2^14.
        EXPECT_EQ(colour.HueCos(), 0);
        EXPECT_EQ(colour.HueSin(), 16384);
        EXPECT_DOUBLE_EQ(colour.GammaValue(), 0.65);
        const CColorProcess_MMX& awb = colour.WhiteBalance();
        EXPECT_EQ(awb.AwbIMax(), 20);
        EXPECT_EQ(awb.AwbIMin(), -80);
        EXPECT_EQ(awb.AwbQMax(), 20);
        EXPECT_EQ(awb.AwbQMin(), -10);
        EXPECT_DOUBLE_EQ(awb.AwbRedGainMax(), 1.8);
        EXPECT_DOUBLE_EQ(awb.AwbBlueGainMin(), 0.8);
    }
    CStillShell shell;
    // This sets the white balance's smallest selected fraction directly.
    shell.SetAWBIQlimitCompareYlimit(0.00001);
    EXPECT_DOUBLE_EQ(shell.ColorProcess()->WhiteBalance().AwbMinSelectedFraction(), 0.00001);
}

TEST(StillShell, OnlyTheColourFieldsReadAreApplied)
{
    using P = tagSellIniLibParameter;
    // Each field counts as one 32-bit word, so its offset divided by 4 gives its bit in the read
    // mask; offset 40 gives 1u << 10.
    const auto bit = [](std::size_t offset) { return 1u << (offset / sizeof(std::int32_t)); };
    tagSellIniLibParameter p{};  // every unread field zero, as the library's record starts
    p.yKillerMax = 200;
    p.awbRGainMin = 700;
    p.gamma = 800;

    CStillShell defaults;
    CStillShell nothingRead;
    // With an empty mask no field is applied, even those set in p.
    ASSERT_TRUE(nothingRead.IniColorProcessParameter(p, 0));
    CStillShell someRead;
    ASSERT_TRUE(someRead.IniColorProcessParameter(p, bit(offsetof(P, yKillerMax)) | bit(offsetof(P, awbRGainMin))));

    const CColorProcess_MMX& base = defaults.ColorProcess()->WhiteBalance();
    // For both shells every field outside the mask must equal the defaults of a fresh shell.
    for (const CStillShell* shell : {&nothingRead, &someRead}) {
        const CStillColorProcess& colour = *shell->ColorProcess();
        const CColorProcess_MMX& awb = colour.WhiteBalance();
        EXPECT_EQ(colour.EdgeThreshold(), defaults.ColorProcess()->EdgeThreshold());
        EXPECT_DOUBLE_EQ(colour.EdgeScale(), defaults.ColorProcess()->EdgeScale());
        EXPECT_DOUBLE_EQ(colour.GammaValue(), defaults.ColorProcess()->GammaValue());
        EXPECT_EQ(colour.HueCos(), defaults.ColorProcess()->HueCos());
        EXPECT_DOUBLE_EQ(awb.AwbQIGain(), base.AwbQIGain());
        EXPECT_DOUBLE_EQ(awb.AwbRedGainMax(), base.AwbRedGainMax());
        EXPECT_DOUBLE_EQ(awb.AwbBlueGainMax(), base.AwbBlueGainMax());
        EXPECT_DOUBLE_EQ(awb.AwbBlueGainMin(), base.AwbBlueGainMin());
        EXPECT_EQ(awb.AwbIMax(), base.AwbIMax());
    }
    EXPECT_EQ(nothingRead.ColorProcess()->WhiteBalance().AwbYKillerMax(), base.AwbYKillerMax());
    EXPECT_EQ(someRead.ColorProcess()->WhiteBalance().AwbYKillerMax(), 200);
    EXPECT_DOUBLE_EQ(someRead.ColorProcess()->WhiteBalance().AwbRedGainMin(), 0.7);
    EXPECT_EQ(someRead.ColorParameters().yKillerMax, 200);
    // The kept record holds only masked fields, so gamma 800 from p is not stored.
    EXPECT_EQ(someRead.ColorParameters().gamma, 0);  // not read, not kept
}

}  // namespace
}  // namespace imagelib
