// Pipeline shell: frame usability, luminance sum, white-balance scheduling, setters and wiring.
#include "imagelib/shell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imagelib/frame_header_builder.h"
#include "imagelib/mode9_encoder.h"
#include "raw_image.h"
#include "test_images.h"

namespace imagelib {
namespace {

using testing::RawImage;
using testing::Site;
using testing::SiteAt;

constexpr unsigned kVgaW = 640, kVgaH = 480;

// Caller-side buffers sized once for the largest format, as the driver allocates them.
struct Buffers {
    // Every buffer is sized for VGA and reused for the smaller formats.
    std::vector<unsigned char> raw = std::vector<unsigned char>(RawImageBytes(kVgaW, kVgaH));
    std::vector<short> work = std::vector<short>(ColorWorkElements(kVgaW, kVgaH));
    std::vector<short> awbWork = std::vector<short>(AwbWorkElements(kVgaW, kVgaH));
    // 0xA5 marks output bytes the shell never wrote, so a dropped frame can be seen.
    std::vector<unsigned char> image = std::vector<unsigned char>(OutputImageBytes(kVgaW, kVgaH), 0xA5);
};

// The bytes the frame reader hands over: 6 skipped bytes, the data, the frame header.
std::vector<unsigned char> Frame(const std::vector<std::uint8_t>& data, const FrameHeaderFields& fields)
{
    // Builds the frame as 6 zero bytes, then the data, then the header at the very end.
    const auto header = BuildFrameHeader(fields);
    std::vector<unsigned char> frame(6 + data.size() + header.size(), 0);
    std::copy(data.begin(), data.end(), frame.begin() + 6);
    std::copy(header.begin(), header.end(), frame.end() - static_cast<std::ptrdiff_t>(header.size()));
    return frame;
}

// Header sums whose luminance lies close to the VGA balance target (Y = 7,251,200).
FrameHeaderFields Balanced(bool frameFull = true)
{
    FrameHeaderFields f;
    f.frameFull = frameFull;
    f.aeY = 8640u * 512;
    f.aewY = 22090u * 128;
    return f;
}

// Returns the shell's result: 1 when the frame was processed, 0 when it was dropped, in the tests
// below.
long RunShell(CShell& shell, Buffers& b, std::vector<unsigned char>& frame, bool lowLight = false)
{
    tagShellInput in;
    in.length = static_cast<std::uint32_t>(frame.size());
    in.frame = frame.data();
    in.raw = b.raw.data();
    in.work = b.work.data();
    in.awbWork = b.awbWork.data();
    in.lowLight = lowLight;
    tagShellOutput out;
    out.image = b.image.data();
    return shell.Shell(in, out);
}

// A mosaic of a warm grey: red sites darker than green, so white balance moves the red gain.
std::vector<std::uint8_t> WarmGrey(unsigned w, unsigned h)
{
    std::vector<std::uint8_t> m(static_cast<std::size_t>(w) * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const Site s = SiteAt(static_cast<int>(x), static_cast<int>(y));
            // Red 90, blue 110, green 120.
            m[y * w + x] = s == Site::kRed ? 90 : s == Site::kBlue ? 110 : 120;
        }
    return m;
}

std::unique_ptr<CShell> Mode0Shell(short format)
{
    auto shell = std::make_unique<CShell>();
    EXPECT_TRUE(shell->SetCompressMode(0));
    // SetVideoFormat returns 1 when it accepts the format.
    EXPECT_EQ(shell->SetVideoFormat(format), 1);
    return shell;
}

TEST(Shell, LuminanceSumFromHeaderSums)
{
    EXPECT_EQ(CShell::LuminanceSum(31744, 49664, 62, 97), 81408u);  // consistent pair
    EXPECT_EQ(CShell::LuminanceSum(199936, 0, 62, 97), 372558u);    // AE_Y replaced from AEW_Y
    EXPECT_EQ(CShell::LuminanceSum(0, 204800, 62, 97), 140180u);    // AEW_Y below: g = 89,600

    auto shell = Mode0Shell(5);
    Buffers b;
    // The same sums as the consistent-pair case, so the shell must report 81408 after processing.
    FrameHeaderFields f;
    f.frameFull = true;
    f.aewY = 31744;
    f.aeY = 49664;
    // 88 x 72 is video format 5, as VideoFormats shows.
    auto frame = Frame(std::vector<std::uint8_t>(88 * 72, 100), f);
    EXPECT_EQ(RunShell(*shell, b, frame), 1);
    EXPECT_EQ(shell->LastLuminanceSum(), 81408u);
}

TEST(Shell, FrameCompletionRule)
{
    const std::uint32_t total = 640 * 480;
    struct Case {
        bool full;
        std::uint32_t decoded;
        CShell::Completion expected;
    };
    // Without the full flag only totals of total to total + 7 are processed, and both total + 8
    // and total - 1 are dropped; with the full flag a frame 10 short is filled.
    const Case cases[] = {
        {false, total, CShell::Completion::kProcess},    {false, total + 7, CShell::Completion::kProcess},
        {false, total + 8, CShell::Completion::kDrop},   {false, total - 1, CShell::Completion::kDrop},
        {true, total - 10, CShell::Completion::kFill},   {true, total, CShell::Completion::kProcess},
        {true, total + 7, CShell::Completion::kProcess},
    };
    for (const Case& c : cases) EXPECT_EQ(CShell::FrameCompletion(c.full, c.decoded, total), c.expected) << c.decoded;
}

// A mode-9 frame of 88 x 72 whose data ends exactly `missing` pixels before the image is full.
std::vector<std::uint8_t> ShortMode9Frame(unsigned missing)
{
    const unsigned w = 88, h = 72;
    Mode9Encoder encoder;
    // Tries seeds and cuts of 1 to 11 bytes until the decoder, without error, yields exactly w * h
    // - missing pixels.
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
        const std::vector<std::uint8_t> image = testing::MakeNaturalMosaic(w, h, seed);
        std::vector<std::uint8_t> data(Mode9Encoder::MaxEncodedSize(w, h));
        data.resize(encoder.Encode(ImageView{image.data(), w, w, h}, data));
        QTR415Decompress decoder;
        decoder.SetRes(w, h);
        decoder.SetCompressMode(9);
        std::vector<unsigned char> raw(RawImageBytes(w, h));
        for (std::size_t cut = 1; cut < 12 && cut < data.size(); ++cut) {
            const int n = decoder.image_Decompress(data.data(), raw.data(), data.size() - cut, false);
            if (!decoder.GetIsVLCError() && n == static_cast<int>(w * h - missing))
                return std::vector<std::uint8_t>(data.begin(), data.end() - static_cast<std::ptrdiff_t>(cut));
        }
    }
    // Empty when no seed fits; the test asserts on that.
    return {};
}

TEST(Shell, ShortFrameIsCompletedOnlyWhenTheHeaderAllowsIt)
{
    const std::vector<std::uint8_t> data = ShortMode9Frame(10);
    ASSERT_FALSE(data.empty()) << "no natural mosaic ends 10 pixels short after cutting bytes";
    for (const bool full : {true, false}) {
        auto shell = std::make_unique<CShell>();
        ASSERT_TRUE(shell->SetCompressMode(9));
        ASSERT_EQ(shell->SetVideoFormat(5), 1);
        Buffers b;
        auto frame = Frame(data, Balanced(full));
        if (full) {
            EXPECT_EQ(RunShell(*shell, b, frame), 1);
            RawImage view(88, 72);
            std::memcpy(view.data(), b.raw.data(), view.bytes.size());
            // The 10 missing pixels at the end of row 71 (x 78..87) are filled from row 69, the
            // same colour two rows up.
            for (int x = 78; x < 88; ++x) EXPECT_EQ(view.at(x, 71), view.at(x, 69)) << x;
        } else {
            // Without the full flag the short frame is dropped without a decoding error and the
            // output keeps 0xA5.
            EXPECT_EQ(RunShell(*shell, b, frame), 0);
            EXPECT_FALSE(shell->GetIsVLCError());
            EXPECT_EQ(b.image[0], 0xA5);  // output untouched
        }
    }
}

TEST(Shell, UndecodableFramesAreDroppedAsDecodingErrors)
{
    auto shell = Mode0Shell(5);
    Buffers b;
    // One byte short in mode 0 is a decoding error, the frame is dropped, and the output stays
    // untouched.
    auto shortByOne = Frame(std::vector<std::uint8_t>(88 * 72 - 1, 100), Balanced());
    EXPECT_EQ(RunShell(*shell, b, shortByOne), 0);
    EXPECT_TRUE(shell->GetIsVLCError());
    EXPECT_EQ(b.image[0], 0xA5);
    std::vector<unsigned char> tiny(13, 0);  // less than the skipped bytes and the header
    EXPECT_EQ(RunShell(*shell, b, tiny), 0);
    EXPECT_TRUE(shell->GetIsVLCError());
    auto good = Frame(std::vector<std::uint8_t>(88 * 72, 100), Balanced());
    // A good frame afterwards clears the error flag.
    EXPECT_EQ(RunShell(*shell, b, good), 1);
    EXPECT_FALSE(shell->GetIsVLCError());
}

TEST(Shell, FirstFrameAfterFormatChangeBalancesTheWholeFrame)
{
    auto shell = Mode0Shell(0);
    Buffers b;
    auto frame = Frame(WarmGrey(kVgaW, kVgaH), Balanced());
    ASSERT_EQ(RunShell(*shell, b, frame), 1);
    const CColorProcess_MMX& colour = *shell->ColorProcess();
    EXPECT_TRUE(shell->AwbStarted());
    // Line position 0 means the whole-frame estimate ran and finished within the first frame.
    EXPECT_EQ(colour.AwbLinePos(), 0u);  // processed and finished within the frame
    EXPECT_GT(colour.RedGain(), 1.0);
    EXPECT_EQ(colour.AwbRate(), 60);  // then 120 rows per frame
    const double red = colour.RedGain();

    ASSERT_EQ(RunShell(*shell, b, frame), 1);  // luminance near the target: one band
    EXPECT_EQ(colour.AwbLinePos(), 60u);
    // Header sums of zero put the luminance far from the target, so white balance neither advances
    // nor changes the red gain.
    auto dark = Frame(WarmGrey(kVgaW, kVgaH), FrameHeaderFields{true, false, false, 0, 0});
    ASSERT_EQ(RunShell(*shell, b, dark), 1);  // far from the target: no white balance
    EXPECT_EQ(colour.AwbLinePos(), 60u);
    EXPECT_EQ(colour.RedGain(), red);

    EXPECT_EQ(shell->SetVideoFormat(0), 1);  // a format change starts over
    EXPECT_FALSE(shell->AwbStarted());
    EXPECT_EQ(shell->FrameCounter(), 0);
}

TEST(Shell, ManualWhiteBalanceSkipsTheEstimate)
{
    auto shell = Mode0Shell(5);
    // In manual mode the red gain stays 1.0 and no estimate starts.
    EXPECT_EQ(shell->SetAWBManualMode(true), 1);
    Buffers b;
    auto frame = Frame(WarmGrey(88, 72), Balanced());
    ASSERT_EQ(RunShell(*shell, b, frame), 1);
    EXPECT_DOUBLE_EQ(shell->ColorProcess()->RedGain(), 1.0);
    EXPECT_FALSE(shell->AwbStarted());
}

TEST(Shell, StillPicturesSkipDefectCorrectionAndBalanceEveryFrame)
{
    std::vector<std::uint8_t> mosaic(88 * 72, 60);
    // (31, 20) has an odd x and an even y, a green site.
    mosaic[20 * 88 + 31] = 200;  // a hot green pixel
    for (const bool still : {false, true}) {
        auto shell = Mode0Shell(5);
        shell->SetIsDual_DSC_ModeActive(still);
        Buffers b;
        auto frame = Frame(mosaic, Balanced());
        ASSERT_EQ(RunShell(*shell, b, frame, true), 1);
        RawImage view(88, 72);
        std::memcpy(view.data(), b.raw.data(), view.bytes.size());
        // Video frames correct the hot pixel to 60; still pictures keep 200.
        EXPECT_EQ(view.at(31, 20), still ? 200 : 60) << still;
        ASSERT_EQ(RunShell(*shell, b, frame, true), 1);
        // Still pictures: a whole-frame estimate per frame, finished within it.
        EXPECT_EQ(shell->ColorProcess()->AwbLinePos(), still ? 0u : 10u) << still;
    }
}

TEST(Shell, OutputIsTheColourPathOfTheDecodedImage)
{
    // The shell output must match CColorProcess_MMX run directly on the same mosaic: quality 3
    // uses the full path and the HQ edge gain, quality 2 MoreFaster and the LQ edge gain. Manual
    // balance keeps the gains at their defaults.
    for (const char quality : {3, 2}) {
        auto shell = Mode0Shell(4);
        shell->SetAWBManualMode(true);
        shell->SetCMPQualityLevel(quality);
        Buffers b;
        const std::vector<std::uint8_t> mosaic = testing::MakeNaturalMosaic(176, 144, 5);
        auto frame = Frame(mosaic, Balanced());
        ASSERT_EQ(RunShell(*shell, b, frame), 1);

        CColorProcess_MMX colour;
        colour.SetRes(176, 144);
        colour.SetEdgeScale(quality == 3 ? _Lib_Default_HQEdgeGain : _Lib_Default_LQEdgeGain);
        RawImage raw(176, 144);
        // Fill places the dense mosaic into the bordered raw layout.
        raw.Fill([&](int x, int y) { return mosaic[static_cast<std::size_t>(y) * 176 + x]; });
        std::vector<short> work(ColorWorkElements(176, 144));
        std::vector<unsigned char> expected(OutputImageBytes(176, 144));
        if (quality == 3)
            colour.ColorProcess_MMX(raw.data(), expected.data(), work.data());
        else
            colour.ColorProcess_MMX_MoreFaster(raw.data(), expected.data(), work.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.image.begin())) << int(quality);
    }
}

TEST(Shell, SetterRanges)
{
    CShell shell;
    const CColorProcess_MMX& colour = *shell.ColorProcess();
    const unsigned char green100 = colour.GreenCurve()[100];
    // Setters return 1 when they accept a value and 0 when they refuse it; refused contrast and
    // gamma leave the green curve unchanged.
    EXPECT_EQ(shell.SetContrastScale(999), 0);
    EXPECT_EQ(shell.SetGammaValue(1001), 0);
    EXPECT_EQ(colour.GreenCurve()[100], green100);  // nothing changed
    EXPECT_EQ(shell.SetBrightness(-121), 0);
    EXPECT_EQ(shell.SetBrightness(120), 1);
    EXPECT_EQ(shell.SetContrastScale(1500), 1);
    EXPECT_EQ(shell.SetGammaValue(500), 1);
    EXPECT_EQ(shell.SetHue(361), 0);
    EXPECT_EQ(shell.SetHue(360), 1);
    EXPECT_EQ(shell.SetSatu(2000), 0);
    EXPECT_EQ(shell.SetSatu(1200), 1);
    EXPECT_DOUBLE_EQ(colour.Saturation(), 1.2);
    EXPECT_EQ(shell.SetAWB(101), 0);
    EXPECT_EQ(shell.SetAWB(50), 1);
    // SetAWB(50) gives both gains 1.4.
    EXPECT_DOUBLE_EQ(colour.RedGain(), 1.4);
    EXPECT_DOUBLE_EQ(colour.BlueGain(), 1.4);

    EXPECT_TRUE(shell.IsHQImage());
    // The edge gain is stored out of 32768: 0.2 gives 6554, 0.3 gives 9830, 0.4 gives 13107 and
    // 0.5 gives 16384.
    EXPECT_EQ(colour.EdgeGain(), 6554);      // the HQ edge gain 0.2
    EXPECT_EQ(shell.SetEdgeScale(1000), 0);  // refused, yet stored as the HQ edge gain
    EXPECT_DOUBLE_EQ(shell.HQEdgeGain(), 1.0);
    EXPECT_EQ(colour.EdgeGain(), 6554);
    EXPECT_EQ(shell.SetEdgeScale(300), 1);
    EXPECT_EQ(colour.EdgeGain(), 9830);
    shell.SetCMPQualityLevel(2);
    EXPECT_FALSE(shell.IsHQImage());
    EXPECT_EQ(colour.EdgeGain(), 16384);  // the LQ edge gain 0.5
}

TEST(Shell, VideoFormats)
{
    struct Case {
        short type;
        unsigned w, h;
        std::uint32_t target;
    };
    const Case cases[] = {{0, 640, 480, 7271040}, {2, 160, 120, 7271040}, {3, 352, 288, 2423680},
                          {5, 88, 72, 2423680},   {6, 320, 240, 1841996}, {7, 160, 120, 1841996}};
    CShell shell;
    for (const Case& c : cases) {
        EXPECT_EQ(shell.SetVideoFormat(c.type), 1);
        EXPECT_EQ(shell.Width(), c.w);
        EXPECT_EQ(shell.Height(), c.h);
        EXPECT_EQ(shell.ColorProcess()->Width(), c.w);
        EXPECT_EQ(shell.LuminanceBalanceTarget(), c.target) << c.type;
    }
    // Formats 8 and -1 are refused and format 7 stays in force.
    EXPECT_EQ(shell.SetVideoFormat(8), 0);
    EXPECT_EQ(shell.SetVideoFormat(-1), 0);
    EXPECT_EQ(shell.VideoFormat(), 7);
    EXPECT_EQ(shell.Width(), 160u);
    // With refresh off, choosing format 7 again keeps RefreshDisplay false, and moving to format 1
    // turns it on.
    shell.SetIsRefreshDisplayBufActive(false);
    EXPECT_EQ(shell.SetVideoFormat(7), 1);
    EXPECT_FALSE(shell.RefreshDisplay());
    EXPECT_EQ(shell.SetVideoFormat(1), 1);
    EXPECT_TRUE(shell.RefreshDisplay());
}

TEST(Shell, InitialParameters)
{
    tagSellIniLibParameter p{};
    p.cmpQualityLevel = 2;
    p.cifYTarget = 2000000;
    p.vgaYTarget = 7000000;
    p.aeWindowNumerator = 62;
    p.aeWindowDenominator = 0;  // refused: would divide by zero
    p.awbQIGain = 1000;
    p.awbQIAngle = 45;
    p.awbIMax = 128 + 70;
    // These limits are given around 128; the colour process reports them as signed offsets, e.g.
    // 198 becomes 70.
    p.awbIMin = 128 - 100;
    p.awbQMax = 128 + 5;
    p.awbQMin = 128 - 90;
    p.awbSelRatio = 80;
    p.yKillerMax = 240;
    p.awbRGainMax = 1700;
    p.awbRGainMin = 900;
    p.awbBGainMax = 1900;
    p.awbBGainMin = 700;
    p.awbRateCif = 20;
    p.awbRateVga = 120;
    p.saturation = 1500;
    p.hue = 0;
    p.edgeThreshold = 51;  // out of range: not applied
    p.hqEdgeGain = 200;
    p.lqEdgeGain = 400;
    p.gamma = 700;
    p.hqFlag = 1;
    CShell shell;
    EXPECT_TRUE(shell.IniColorProcessParameter(p));
    const CColorProcess_MMX& colour = *shell.ColorProcess();
    EXPECT_EQ(colour.AwbIMax(), 70);
    EXPECT_EQ(colour.AwbIMin(), -100);
    EXPECT_EQ(colour.AwbQMax(), 5);
    EXPECT_EQ(colour.AwbQMin(), -90);
    EXPECT_DOUBLE_EQ(colour.AwbRedGainMax(), 1.7);
    EXPECT_DOUBLE_EQ(colour.AwbRedGainMin(), 0.9);
    EXPECT_DOUBLE_EQ(colour.AwbBlueGainMax(), 1.9);
    EXPECT_DOUBLE_EQ(colour.AwbBlueGainMin(), 0.7);
    EXPECT_DOUBLE_EQ(colour.Saturation(), 1.5);
    EXPECT_EQ(colour.EdgeThreshold(), 10);
    EXPECT_FALSE(shell.IsHQImage());                      // quality level 2 comes last
    EXPECT_EQ(colour.EdgeGain(), 13107);                  // so the LQ edge gain 0.4 is in force
    EXPECT_EQ(shell.LuminanceBalanceTarget(), 7271040u);  // until the next format change
    EXPECT_EQ(shell.SetVideoFormat(0), 1);
    EXPECT_EQ(shell.LuminanceBalanceTarget(), 7000000u);
    // LuminanceSum takes its window as arguments, so the refused zero denominator has no effect
    // here.
    EXPECT_EQ(CShell::LuminanceSum(31744, 49664, 62, 97), 81408u);
}

}  // namespace
}  // namespace imagelib
