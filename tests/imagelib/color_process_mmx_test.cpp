// Colour reconstruction: tone curves, both colour paths, parameters and output layout.
#include "imagelib/color_process_mmx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/kernel_sets.h"
#include "raw_image.h"

namespace imagelib {
namespace {

using testing::BgrImage;
using testing::RawImage;
using testing::Site;
using testing::SiteAt;

enum class Path { kHighQuality, kFast };

struct Runner {
  explicit Runner(int w, int h) : width(w), height(h), work(ColorWorkElements(w, h)) {
    EXPECT_TRUE(colour.SetRes(w, h));
  }
  BgrImage Run(Path path, RawImage raw) {
    BgrImage out(width, height);
    if (path == Path::kHighQuality)
      colour.ColorProcess_MMX(raw.data(), out.data(), work.data());
    else
      colour.ColorProcess_MMX_MoreFaster(raw.data(), out.data(), work.data());
    return out;
  }
  int width, height;
  CColorProcess_MMX colour;
  std::vector<short> work;
};

// Every path under every kernel set this machine runs.
class ColourPathTest : public ::testing::TestWithParam<std::tuple<Path, std::string>> {
 protected:
  Runner MakeRunner(int w, int h) {
    Runner r(w, h);
    EXPECT_TRUE(r.colour.SelectKernelSet(std::get<1>(GetParam()).c_str()));
    return r;
  }
  Path path() const { return std::get<0>(GetParam()); }
};

TEST_P(ColourPathTest, UniformRawGivesUniformGreyThroughTheGreenCurve) {
  Runner r = MakeRunner(64, 16);
  RawImage raw(64, 16);
  raw.Fill([](int, int) { return 100; });
  const BgrImage out = r.Run(path(), raw);
  for (std::uint8_t b : out.bytes) ASSERT_EQ(b, 139);
}

TEST_P(ColourPathTest, RedSitesGiveSaturatedRedWithEqualGreenAndBlue) {
  Runner r = MakeRunner(64, 16);
  RawImage raw(64, 16);
  raw.Fill([](int x, int y) { return SiteAt(x, y) == Site::kRed ? 200 : 50; });
  const BgrImage out = r.Run(path(), raw);
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 62; ++x) {
      ASSERT_EQ(out.at(x, y, 2), 255) << x << "," << y;
      ASSERT_EQ(out.at(x, y, 1), 69) << x << "," << y;
      ASSERT_EQ(out.at(x, y, 0), 69) << x << "," << y;
    }
}

TEST_P(ColourPathTest, OutputRowsAreBottomUp) {
  Runner r = MakeRunner(32, 96);
  RawImage raw(32, 96);
  const std::vector<int> marked{20, 45, 70};
  raw.Fill([&](int, int y) { return std::find(marked.begin(), marked.end(), y) != marked.end() ? 220 : 60; });
  const BgrImage out = r.Run(path(), raw);
  // Green of column 16 in each buffer row; the marked image rows are the brightest.
  auto bufferGreen = [&](int bufferRow) { return out.bytes[(static_cast<std::size_t>(bufferRow) * 32 + 16) * 3 + 1]; };
  for (int y : marked) {
    const int bufferRow = 96 - 1 - y;
    EXPECT_GT(bufferGreen(bufferRow), bufferGreen(bufferRow - 3)) << y;
    EXPECT_GT(bufferGreen(bufferRow), bufferGreen(bufferRow + 3)) << y;
    EXPECT_GT(bufferGreen(bufferRow), 150) << y;
  }
  EXPECT_LT(bufferGreen(95 - 10), 150);
}

TEST_P(ColourPathTest, ZeroSaturationGivesGrey) {
  Runner r = MakeRunner(32, 16);
  r.colour.SetSatu(-1);
  EXPECT_EQ(r.colour.Saturation(), 0.0);
  RawImage raw(32, 16);
  raw.FillRandom(7);
  const BgrImage out = r.Run(path(), raw);
  for (std::size_t i = 0; i < out.bytes.size(); i += 3) {
    ASSERT_EQ(out.bytes[i], out.bytes[i + 1]);
    ASSERT_EQ(out.bytes[i + 1], out.bytes[i + 2]);
  }
}

TEST_P(ColourPathTest, StillModeChangesOnlyTheHighQualitySharpening) {
  Runner live = MakeRunner(48, 24);
  Runner still = MakeRunner(48, 24);
  still.colour.SetIsDual_DSC_ModeActive(true);
  RawImage raw(48, 24);
  raw.FillRandom(11);
  const BgrImage a = live.Run(path(), raw);
  const BgrImage b = still.Run(path(), raw);
  if (path() == Path::kFast)
    EXPECT_EQ(a.bytes, b.bytes);
  else
    EXPECT_NE(a.bytes, b.bytes);
}

std::vector<std::tuple<Path, std::string>> AllPathsAndKernels() {
  std::vector<std::tuple<Path, std::string>> all;
  for (const std::string& set : AvailableKernelSets()) {
    all.emplace_back(Path::kHighQuality, set);
    all.emplace_back(Path::kFast, set);
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(PathsAndKernels, ColourPathTest, ::testing::ValuesIn(AllPathsAndKernels()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Path::kFast ? "Fast_" : "HQ_") +
                                  std::get<1>(info.param);
                         });

// A bright red or blue sample: its sharpening stays inside its 3 x 3 block. (A green one also
// lifts the vertically interpolated green of the sites above and below it.)
TEST(ColourHighQuality, BrightPixelSharpensOnlyItsNeighbourhoodWithinTwentyLevels) {
  for (const int at : {16, 15}) {  // blue site (16, 16), red site (15, 15)
    Runner sharp(32, 32), flat(32, 32);
    sharp.colour.SetEdgeScale(0.999);
    flat.colour.SetEdgeScale(0.0);
    RawImage raw(32, 32);
    raw.Fill([&](int x, int y) { return x == at && y == at ? 200 : 100; });
    const BgrImage a = sharp.Run(Path::kHighQuality, raw);
    const BgrImage b = flat.Run(Path::kHighQuality, raw);
    EXPECT_NE(a.at(at, at, 1), b.at(at, at, 1));
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const int diff = a.at(x, y, 1) - b.at(x, y, 1);
        if (diff == 0) continue;
        EXPECT_LE(std::abs(x - at), 1) << x << "," << y;
        EXPECT_LE(std::abs(y - at), 1) << x << "," << y;
        EXPECT_LE(std::abs(diff), 20);
      }
  }
}

TEST(ColourParameters, ToneCurves) {
  CColorProcess_MMX colour;
  EXPECT_EQ(colour.GreenCurve()[100], 139);
  EXPECT_EQ(colour.GreenCurve()[255], 255);
  EXPECT_EQ(colour.GreenCurve()[0], 0);
  colour.SetRBGain(2.0, 0.5);
  EXPECT_EQ(colour.RedCurve()[100], colour.GreenCurve()[200]);
  EXPECT_EQ(colour.BlueCurve()[200], colour.GreenCurve()[100]);
  EXPECT_EQ(colour.RedCurve()[200], 255);  // t above 1 is limited
  colour.SetBrightness(-120);
  EXPECT_EQ(colour.GreenCurve()[100], 19);
  colour.SetBrightness(120);
  EXPECT_EQ(colour.GreenCurve()[200], 255);
  colour.SetBrightness(0);
  colour.SetGammaValue(1.0);
  colour.SetContrastScale(1.5);
  EXPECT_EQ(colour.GreenCurve()[100], 150);
}

TEST(ColourParameters, CoefficientsAndClamps) {
  CColorProcess_MMX colour;
  EXPECT_EQ(colour.Sc(), 26214);  // saturation 1.6, hue 0
  EXPECT_EQ(colour.Ss(), 0);
  EXPECT_EQ(colour.EdgeGain(), 16384);
  colour.SetSatu(1.2);
  colour.SetHue(30);
  EXPECT_EQ(colour.Sc(), 17027);
  EXPECT_EQ(colour.Ss(), 9830);
  colour.SetHue(-30);
  EXPECT_EQ(colour.Ss(), -9830);
  colour.SetSatu(2.5);
  EXPECT_EQ(colour.Saturation(), 1.9999);
  colour.SetEdgeScale(0.2);
  EXPECT_EQ(colour.EdgeGain(), 6554);
  colour.SetEdgeScale(1.5);  // would not fit a signed 16-bit factor
  EXPECT_EQ(colour.EdgeGain(), 32767);
  EXPECT_EQ(CColorProcess_MMX::exp_2(32), 5);
  EXPECT_EQ(CColorProcess_MMX::exp_2(20), 4);
  EXPECT_EQ(CColorProcess_MMX::exp_2(1), 0);
  EXPECT_EQ(CColorProcess_MMX::exp_2(-4), 0);
}

TEST(ColourParameters, ResolutionMustSuitTheMosaic) {
  CColorProcess_MMX colour;
  EXPECT_TRUE(colour.SetRes(640, 480));
  EXPECT_FALSE(colour.SetRes(642, 480));
  EXPECT_FALSE(colour.SetRes(8, 480));
  EXPECT_FALSE(colour.SetRes(640, 3));
  EXPECT_FALSE(colour.SetRes(640, 481));
  EXPECT_EQ(colour.Width(), 640u);
  EXPECT_EQ(colour.Height(), 480u);
  EXPECT_FALSE(colour.SelectKernelSet("no-such-set"));
  EXPECT_TRUE(colour.SelectKernelSet("scalar"));
  EXPECT_STREQ(colour.KernelSetName(), "scalar");
}

}  // namespace
}  // namespace imagelib
