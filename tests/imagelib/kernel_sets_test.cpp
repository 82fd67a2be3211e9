// Every vector kernel set gives the scalar reference's results, bit for bit: colour paths,
// white-balance cells and sums, defect detection (the decoder's writers: decoder_property_test).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imagelib/color_process_mmx.h"
#include "imagelib/defect.h"
#include "imagelib/kernel_sets.h"
#include "imagelib/qtr415_decompress.h"
#include "imagelib/still_color_process.h"
#include "raw_image.h"

namespace imagelib {
namespace {

using testing::RawImage;

struct Size {
    int w, h;
};
// Every video format's size, and the smallest image the colour paths accept.
const Size kSizes[] = {{640, 480}, {320, 240}, {160, 120}, {352, 288}, {176, 144}, {88, 72}, {16, 4}, {24, 6}};

struct Outcome {
    std::vector<std::uint8_t> hq, fast, fastRaw;
    std::vector<short> awb;
    unsigned long awbSelected = 0;
    double redGain = 0, blueGain = 0;
    std::vector<std::uint8_t> defectRaw;
    std::vector<std::pair<int, int>> defects;
};

Outcome RunAll(const std::string& set, Size size, unsigned seed, bool still)
{
    CColorProcess_MMX colour;
    EXPECT_TRUE(colour.SelectKernelSet(set.c_str()));
    EXPECT_TRUE(colour.SetRes(size.w, size.h));
    colour.SetIsDual_DSC_ModeActive(still);
    colour.SetHue(seed % 3 == 0 ? 0 : seed % 360);  // hue 0 has kernels of its own
    colour.SetSatu(0.5 + (seed % 3) * 0.7);
    colour.SetEdgeScale(still ? 0.999 : 0.3);
    colour.SetEdgeThreshold(static_cast<unsigned short>(seed % 11));
    RawImage raw(size.w, size.h);
    raw.FillRandom(seed);
    std::vector<short> work(ColorWorkElements(size.w, size.h));
    Outcome o;
    o.awb.assign(AwbWorkElements(size.w, size.h), 0);
    colour.SetAWBRate(static_cast<unsigned short>(size.h));
    colour.SetAWBLinePos(0);
    colour.Img_AWBCalc(raw.data(), o.awb.data());
    o.awbSelected = colour.AwbSelectedCells();
    colour.Img_AWBCalc(raw.data(), o.awb.data());  // the finishing step turns the sums into gains
    o.redGain = colour.RedGain();
    o.blueGain = colour.BlueGain();
    o.hq.assign(OutputImageBytes(size.w, size.h), 0);
    RawImage hqRaw = raw;
    colour.ColorProcess_MMX(hqRaw.data(), o.hq.data(), work.data());
    o.fast.assign(OutputImageBytes(size.w, size.h), 0);
    colour.ColorProcess_MMX_MoreFaster(raw.data(), o.fast.data(), work.data());
    o.fastRaw = raw.bytes;

    auto defect = std::make_unique<CDefect>();
    EXPECT_TRUE(defect->SelectKernelSet(set.c_str()));
    EXPECT_TRUE(defect->SetRes(static_cast<unsigned short>(size.w), static_cast<unsigned short>(size.h)));
    defect->SetIsLowLightCndActive(true);
    RawImage noisy(size.w, size.h);
    noisy.FillRandom(seed + 1000);
    defect->Img_Defect(noisy.data());
    o.defectRaw = noisy.bytes;
    for (std::uint32_t i = 0; i < defect->DefectCount(); ++i)
        o.defects.emplace_back(defect->Defects()[i].x, defect->Defects()[i].y);
    return o;
}

TEST(KernelSets, VectorSetsMatchTheScalarReference)
{
    const std::vector<std::string> sets = AvailableKernelSets();
    ASSERT_EQ(sets.front(), "scalar");
    if (sets.size() == 1) GTEST_SKIP() << "no vector instruction set on this machine";
    unsigned seed = 1;
    for (const Size size : kSizes)
        for (const bool still : {false, true}) {
            const Outcome reference = RunAll("scalar", size, seed, still);
            if (size.h >= 16) {
                EXPECT_FALSE(reference.defects.empty());  // random samples hold hot pixels
                EXPECT_GT(reference.awbSelected, 0u);     // and cells inside the white-balance window
            }
            for (std::size_t s = 1; s < sets.size(); ++s) {
                const Outcome vector = RunAll(sets[s], size, seed, still);
                SCOPED_TRACE(sets[s] + " " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                             (still ? " still" : " live"));
                EXPECT_EQ(vector.hq, reference.hq);
                EXPECT_EQ(vector.fast, reference.fast);
                EXPECT_EQ(vector.fastRaw, reference.fastRaw);
                EXPECT_EQ(vector.awb, reference.awb);
                EXPECT_EQ(vector.awbSelected, reference.awbSelected);
                EXPECT_EQ(vector.redGain, reference.redGain);
                EXPECT_EQ(vector.blueGain, reference.blueGain);
                EXPECT_EQ(vector.defects, reference.defects);
                EXPECT_EQ(vector.defectRaw, reference.defectRaw);
            }
            ++seed;
        }
}

// The still colour object's reconstruction and enhancement of random raw samples, after its own
// white balance. The settings vary with the seed so that each run reaches other branches: hue
// rotation, luminances past the luma table's end (brightness and contrast), highlight desaturation.
std::vector<std::uint8_t> RunStill(const std::string& set, Size size, unsigned seed)
{
    CStillColorProcess colour;
    EXPECT_TRUE(colour.SelectKernelSet(set.c_str()));
    EXPECT_EQ(colour.KernelSetName(), set);
    EXPECT_TRUE(colour.SetRes(static_cast<unsigned long>(size.w), static_cast<unsigned long>(size.h)));
    colour.SetHue(seed % 2 == 0 ? 0.0 : 17.0 * seed);
    colour.SetContrastScale(0.8 + 0.3 * (seed % 3));
    colour.SetBrightness(static_cast<short>(seed % 4 == 3 ? 300 : 0));
    colour.SetEdgeThreshold(static_cast<unsigned short>(seed % 11));
    RawImage raw(size.w, size.h);
    raw.FillRandom(seed);
    std::vector<short> awb(AwbWorkElements(size.w, size.h));
    colour.SetAWBRate(static_cast<unsigned short>(size.h));
    colour.SetAWBLinePos(0);
    colour.Img_AWBCalc(raw.data(), awb.data());
    colour.Img_AWBCalc(raw.data(), awb.data());
    std::vector<std::uint8_t> out(OutputImageBytes(size.w, size.h));
    colour.ColorProcess(raw.data(), out.data());
    colour.Enhance(out.data());
    return out;
}

TEST(KernelSets, StillVectorSetsMatchTheScalarReference)
{
    const std::vector<std::string> sets = AvailableKernelSets();
    if (sets.size() == 1) GTEST_SKIP() << "no vector instruction set on this machine";
    // The still formats (widths that are not a multiple of any vector leave a scalar tail).
    const Size stillSizes[] = {{640, 480}, {88, 72}, {176, 144}, {16, 8}, {1280, 1008}, {24, 10}};
    unsigned seed = 1;
    for (const Size size : stillSizes) {
        for (int run = 0; run < 4; ++run, ++seed) {
            const std::vector<std::uint8_t> reference = RunStill("scalar", size, seed);
            for (std::size_t s = 1; s < sets.size(); ++s) {
                SCOPED_TRACE(sets[s] + " " + std::to_string(size.w) + "x" + std::to_string(size.h) + " seed " +
                             std::to_string(seed));
                EXPECT_EQ(RunStill(sets[s], size, seed), reference);
            }
        }
    }
    CStillColorProcess colour;
    const std::string before = colour.KernelSetName();
    EXPECT_FALSE(colour.SelectKernelSet("no such set"));
    EXPECT_EQ(colour.KernelSetName(), before);
}

// One switch selects every kernel: colour paths, defect detection and the frame decoder start
// with the set CAMDEV_SIMD names (the suites that reach a kernel also run with CAMDEV_SIMD=scalar).
TEST(KernelSets, DefaultSetIsTheForcedOrTheBestAvailable)
{
    const std::vector<std::string> sets = AvailableKernelSets();
    const char* forced = std::getenv(kKernelSetVariable);
    const std::string expected = forced != nullptr && std::find(sets.begin(), sets.end(), forced) != sets.end() ? forced
                                 : sets.size() > 1 ? sets[1]
                                                   : sets[0];
    EXPECT_EQ(DefaultKernelSet(), expected);
    EXPECT_STREQ(CColorProcess_MMX().KernelSetName(), expected.c_str());
    EXPECT_STREQ(CDefect().KernelSetName(), expected.c_str());
    EXPECT_STREQ(CStillColorProcess().KernelSetName(), expected.c_str());
    EXPECT_STREQ(QTR415Decompress().KernelSetName(), expected.c_str());
}

// The decoder's AVX pixel writer belongs to the sets whose instruction set includes AVX only.
TEST(KernelSets, EachSetNamesItsDecoderPixelWriter)
{
    for (const std::string& set : AvailableKernelSets()) {
        const bool avx = set == "AVX2" || set.starts_with("AVX3");
        EXPECT_EQ(DecoderPixelsOf(set), avx ? "AVX" : "scalar") << set;
        QTR415Decompress decoder;
        EXPECT_TRUE(decoder.SelectKernelSet(set.c_str()));
        EXPECT_EQ(decoder.KernelSetName(), set);
    }
    EXPECT_EQ(DecoderPixelsOf("no such set"), "");
    QTR415Decompress decoder;
    const std::string before = decoder.KernelSetName();
    EXPECT_FALSE(decoder.SelectKernelSet("no such set"));
    EXPECT_EQ(decoder.KernelSetName(), before);
}

}  // namespace
}  // namespace imagelib
