// Still colour object: the reconstructed and the enhanced picture of fixed inputs stay exactly what
// they were when the passes were first written, whichever kernel set runs them. The checksums below
// were taken from the plain per-pixel passes; a speed-up that changes a single byte fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imagelib/still_color_process.h"
#include "raw_image.h"

namespace imagelib {
namespace {

using testing::BgrImage;
using testing::RawImage;

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
}

// A scene in integers only (the checksums must not hang on a maths library): two gradients, a bright
// and a dark disc with hard edges, a fine stripe texture, pseudo-random noise, and optionally dark
// single-pixel dropouts. `scale` (in 1/256) darkens or brightens the whole scene.
void FillScene(RawImage& raw, int scale, bool dropouts)
{
    std::uint32_t state = 0x9E3779B9u;
    const int w = raw.width, h = raw.height;
    raw.Fill([&](int x, int y) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int site = (x & 1) + (y & 1);  // 0 blue, 1 green, 2 red
        int v = 30 + 150 * x / w + 60 * y / h + 12 * site + static_cast<int>(state % 9) - 4;
        const int dx = x - w / 3, dy = y - h / 2, ex = x - 3 * w / 4, ey = y - h / 3;
        if (dx * dx + dy * dy < (w / 6) * (w / 6)) v = 200 + 40 * (site - 1) + ((x / 2 + y) % 4) * 6;
        if (ex * ex + ey * ey < (h / 5) * (h / 5)) v = 20 + 10 * site;
        if (((x + 2 * y) / 3) % 7 == 0) v += 25;
        v = v * scale / 256;
        if (dropouts && state % 97 == 0) v = 2;
        return v < 0 ? 0 : v > 255 ? 255 : v;
    });
}

struct Case {
    const char* name;
    int w, h;
    int scale;
    bool dropouts;
    double rGain, bGain;
    double contrast;
    short brightness;
    double hue;
    unsigned short edgeThreshold;
    double edgeScale;
    std::uint64_t reconstructed, enhanced;
};

// Each row reaches different branches: mean-dependent curves, the dark-picture tone, highlight
// desaturation of each kind, rotation by hue, luminance above the table range, impulse cleaning,
// colour tables too wide for 16-bit sums.
const Case kCases[] = {
    {"plain", 640, 480, 256, false, 1.0, 1.0, 1.0, 0, 0, 10, 0.5, 0xfba36d1a47c22e8dULL, 0x438eed379b4cbcdaULL},
    {"contrast", 640, 480, 256, false, 1.0, 1.0, 1.2, 0, 0, 10, 0.28, 0x64eac88ac3effc5cULL, 0x65d11627037cd6dfULL},
    {"dark", 640, 480, 14, false, 1.0, 1.0, 1.0, 0, 0, 10, 0.5, 0xc1d9bc12c99449e6ULL, 0xe7d00ace124bb412ULL},
    {"very dark", 640, 480, 5, true, 1.0, 1.0, 1.0, 0, 0, 10, 0.5, 0x94a25d1f86d137c5ULL, 0x2aa88b1cb6d760e9ULL},
    {"murky", 640, 480, 40, true, 1.0, 1.0, 1.0, 0, 0, 10, 0.5, 0x2fac2546dd5ec792ULL, 0xf0e6aa1d3f567b67ULL},
    {"dim", 640, 480, 168, true, 1.0, 1.0, 1.0, 0, 0, 10, 0.5, 0x5b0247b04eebfd8fULL, 0x7089fd6437f9ad4aULL},
    {"both gains low", 640, 480, 300, false, 0.8, 0.9, 1.0, 0, 0, 10, 0.5, 0x6b3c47e1831bee2cULL,
     0x7dcf88eecd524103ULL},
    {"blue gain low", 640, 480, 300, false, 1.3, 0.7, 1.0, 0, 0, 10, 0.5, 0x31701e989a8beed5ULL, 0xb8e9576979543214ULL},
    {"red gain low", 640, 480, 300, false, 0.7, 1.3, 1.0, 0, 0, 10, 0.5, 0x1d1702b94cc27a52ULL, 0x98d85ea841304492ULL},
    {"hue", 640, 480, 256, true, 1.1, 1.2, 1.0, 0, 33, 0, 1.5, 0x0976550874098542ULL, 0xf5902b31ed25c14bULL},
    {"overdriven", 640, 480, 256, false, 1.0, 1.0, 1.6, 250, -20, 50, 2.0, 0xf92a97ec4d2810ddULL,
     0xcaa9c9c4b726f6c3ULL},
    {"negative", 640, 480, 256, true, 1.0, 1.0, 1.0, -150, 0, 10, 0.5, 0xb388228bd86d709cULL, 0x1f0cb7637412e23bULL},
    {"wide tables", 640, 480, 256, true, 1.2, 0.8, 12.0, -2000, 0, 10, 0.5, 0xaac1f942ef20d8fdULL,
     0xa24fcbda922fc6fdULL},
    {"small", 88, 72, 256, true, 1.0, 1.0, 1.1, 0, 10, 5, 0.7, 0xb2d26dc8cab82bebULL, 0xa949515e75ae0cf0ULL},
    {"smallest", 16, 8, 256, false, 1.0, 1.0, 1.0, 0, 0, 10, 0.5, 0xbd212b65e3654763ULL, 0x8395e74d215a1740ULL},
    {"odd stride", 1280, 1008, 200, true, 0.9, 1.1, 1.0, 0, -5, 10, 0.5, 0x8a4bfdd94b2f19b2ULL, 0xa1caab76d8af1696ULL},
};

TEST(StillOutput, ReconstructionAndEnhancementKeepTheirBytes)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CStillColorProcess colour;
        ASSERT_TRUE(colour.SetRes(static_cast<unsigned long>(c.w), static_cast<unsigned long>(c.h)));
        colour.SetRBGain(c.rGain, c.bGain);
        colour.SetContrastScale(c.contrast);
        colour.SetBrightness(c.brightness);
        colour.SetHue(c.hue);
        colour.SetEdgeThreshold(c.edgeThreshold);
        colour.SetEdgeScale(c.edgeScale);
        RawImage raw(c.w, c.h);
        FillScene(raw, c.scale, c.dropouts);
        const std::vector<std::uint8_t> before = raw.bytes;
        BgrImage out(c.w, c.h);
        colour.ColorProcess(raw.data(), out.data());
        EXPECT_EQ(raw.bytes, before);  // the raw image is read only
        EXPECT_EQ(Fnv1a(out.bytes), c.reconstructed);
        colour.Enhance(out.data());
        EXPECT_EQ(Fnv1a(out.bytes), c.enhanced);
        // A second picture through the same object gives the same bytes: no state leaks between pictures.
        BgrImage again(c.w, c.h);
        colour.ColorProcess(raw.data(), again.data());
        colour.Enhance(again.data());
        EXPECT_EQ(again.bytes, out.bytes);
    }
}

}  // namespace
}  // namespace imagelib
