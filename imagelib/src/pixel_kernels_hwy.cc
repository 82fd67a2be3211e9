// Vector versions of the row kernels, built once per instruction set.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel_kernels_hwy.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "pixel_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace imagelib {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<int16_t>;
using D8 = hn::Rebind<uint8_t, D16>;
using V16 = hn::Vec<D16>;
using M16 = hn::Mask<D16>;

// Samples widened to 16 bits.
HWY_INLINE V16 Load8(const uint8_t* HWY_RESTRICT p)
{
    return hn::PromoteTo(D16(), hn::LoadU(D8(), p));
}

// Lanes of even index; every vector starts at an even column offset from the kernel's start.
HWY_INLINE M16 EvenLanes()
{
    const D16 d;
    return hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 1)), hn::Zero(d));
}

// Dead zone: v less its value limited to +-zone (zone >= 0).
HWY_INLINE V16 Core(V16 v, V16 zone)
{
    return hn::Sub(v, hn::Min(hn::Max(v, hn::Neg(zone)), zone));
}

// Output colours of N pixels before saturation to bytes.
struct Bgr16 {
    V16 b, g, r;
};

// Hue rotation and saturation of the colour differences, then blue, green and red. Without a
// hue (ss = 0, the usual case) the cross products are exactly 0 and are left out.
template <bool kHue>
HWY_INLINE Bgr16 Rotate(V16 luma, V16 d1, V16 d2, pixel::ColourCoefficients k)
{
    const D16 d;
    const V16 sc = hn::Set(d, k.sc);
    const V16 d1x4 = hn::ShiftLeft<2>(d1), d2x4 = hn::ShiftLeft<2>(d2);
    V16 d1r = hn::MulHigh(d1x4, sc), d2r = hn::MulHigh(d2x4, sc);
    if (kHue) {
        const V16 ss = hn::Set(d, k.ss);
        d1r = hn::Add(d1r, hn::MulHigh(d2x4, ss));
        d2r = hn::Sub(d2r, hn::MulHigh(d1x4, ss));
    }
    const V16 g = hn::Sub(luma, hn::ShiftRight<2>(hn::Add(d1r, d2r)));
    return {hn::Add(g, d2r), g, hn::Add(g, d1r)};
}

// The interleaved blue, green, red bytes of N pixels.
HWY_INLINE void StoreBgr(const Bgr16& c, uint8_t* HWY_RESTRICT bgr)
{
    const D8 d8;
    hn::StoreInterleaved3(hn::DemoteTo(d8, c.b), hn::DemoteTo(d8, c.g), hn::DemoteTo(d8, c.r), d8, bgr);
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_SSE4 ||         \
    HWY_TARGET == HWY_SSSE3
// lo and hi saturated to bytes in one whole vector, lo's lanes first. Highway 1.0.3 demotes one
// vector at a time only; DemoteTo of each and Combine ran 7-9 % more instructions and 4-5 % more
// CPU time in the colour paths on AVX2, 3-6 % and 1-3 % on SSE4, so the two-vector pack stays
// raw. It packs per 128-bit block; the 8-byte groups are put back in order after it.
HWY_INLINE hn::Vec<hn::ScalableTag<uint8_t>> PackBytes(V16 lo, V16 hi)
{
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    const hn::ScalableTag<uint64_t> d64;
    alignas(64) static constexpr uint64_t kOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    const hn::Vec512<uint64_t> blocks{_mm512_packus_epi16(lo.raw, hi.raw)};
    return hn::BitCast(hn::ScalableTag<uint8_t>(), hn::TableLookupLanes(blocks, hn::SetTableIndices(d64, kOrder)));
#elif HWY_TARGET == HWY_AVX2
    // The reorder stays a permute by immediate: TableLookupLanes holds its index in a register, and
    // the colour paths then spill and reload around it (4-5 % more instructions).
    return hn::Vec256<uint8_t>{_mm256_permute4x64_epi64(_mm256_packus_epi16(lo.raw, hi.raw), 0xD8)};
#else
    return hn::Vec128<uint8_t>{_mm_packus_epi16(lo.raw, hi.raw)};
#endif
}

// The bytes of 2 N pixels, lo's first: one interleave of whole byte vectors.
HWY_INLINE void StoreBgrPair(const Bgr16& lo, const Bgr16& hi, uint8_t* HWY_RESTRICT bgr)
{
    const hn::ScalableTag<uint8_t> d8;
    hn::StoreInterleaved3(PackBytes(lo.b, hi.b), PackBytes(lo.g, hi.g), PackBytes(lo.r, hi.r), d8, bgr);
}
#else
HWY_INLINE void StoreBgrPair(const Bgr16& lo, const Bgr16& hi, uint8_t* HWY_RESTRICT bgr)
{
    StoreBgr(lo, bgr);
    StoreBgr(hi, bgr + 3 * hn::Lanes(D16()));
}
#endif

// Output bytes of columns [x, width) from `colours`(x), a pair of vectors at a time; returns the
// first column left to the caller (fewer than N remain).
template <class Colours>
HWY_INLINE int StoreRow(int x, int width, uint8_t* HWY_RESTRICT bgr, const Colours& colours)
{
    const int n = static_cast<int>(hn::Lanes(D16()));
    for (; x + 2 * n <= width; x += 2 * n) StoreBgrPair(colours(x), colours(x + n), bgr + 3 * x);
    if (x + n <= width) {
        StoreBgr(colours(x), bgr + 3 * x);
        x += n;
    }
    return x;
}

#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
using DW = hn::ScalableTag<uint16_t>;
using VW = hn::Vec<DW>;
using MW = hn::Mask<DW>;

// Both curves as one table of 256 words, the green value in the low byte and the other colour's
// in the high byte, in eight registers: four two-register word permutes look up 32 samples.
struct WordTable {
    VW t[8];
};

HWY_INLINE WordTable InterleaveCurves(const uint8_t* greenCurve, const uint8_t* otherCurve)
{
    const DW d;
    const hn::Rebind<uint8_t, DW> d8;
    WordTable table;
    for (int j = 0; j < 8; ++j)
        table.t[j] = hn::Or(hn::PromoteTo(d, hn::LoadU(d8, greenCurve + 32 * j)),
                            hn::ShiftLeft<8>(hn::PromoteTo(d, hn::LoadU(d8, otherCurve + 32 * j))));
    return table;
}

// Words of the 64-word table lo:hi at bits 0 ... 5 of each index lane. Highway 1.0.3 has no
// lookup across two vectors, so this one instruction stays raw.
HWY_INLINE VW LookUpTwo(VW lo, VW index, VW hi)
{
    return VW{_mm512_permutex2var_epi16(lo.raw, index.raw, hi.raw)};
}

// Table words of 32 indices: bits 0 ... 5 of each word lane pick a word of a 64-word quarter,
// bit6 and bit7 (the masks) the quarter; the lanes' other bits are ignored.
HWY_INLINE VW LookUpWords(const WordTable& table, VW index, MW bit6, MW bit7)
{
    const VW a =
        hn::IfThenElse(bit6, LookUpTwo(table.t[2], index, table.t[3]), LookUpTwo(table.t[0], index, table.t[1]));
    const VW b =
        hn::IfThenElse(bit6, LookUpTwo(table.t[6], index, table.t[7]), LookUpTwo(table.t[4], index, table.t[5]));
    return hn::IfThenElse(bit7, b, a);
}

// Lanes whose top bit is set, moved to a mask by the one instruction made for it (port 0 work,
// where the permutes crowd port 5). Highway 1.0.3 offers a compare with zero (vpcmpw, port 5
// again) or BroadcastSignBit and MaskFromVec (4 more instructions in the 40 of the loop below).
HWY_INLINE MW SignBits(VW v)
{
    return MW{_mm512_movepi16_mask(v.raw)};
}
#endif

// Tone mapping: on AVX3 through the word table above; on AVX2 a 256-entry byte table as sixteen
// 16-byte blocks, each answering the samples whose high nibble selects it (worth it only where a
// vector holds 32 bytes or more).
void ToneMapRow(const uint8_t* src, uint8_t* own, uint8_t* green, int n, const uint8_t* greenCurve,
                const uint8_t* otherCurve, bool otherAtEven)
{
    int i = 0;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    const DW d;
    const hn::Repartition<uint8_t, DW> d8;
    const WordTable table = InterleaveCurves(greenCurve, otherCurve);
    // 64 samples as 32 word lanes: the even sample in the low byte, the odd one in the high byte,
    // each looked up in turn. The quarter bits go to masks by moving them to the sign bit.
    const VW lowByte = hn::Set(d, 0xFF);
    for (; i + 64 <= n; i += 64) {
        const VW v = hn::BitCast(d, hn::LoadU(d8, src + i));
        const VW even = LookUpWords(table, v, SignBits(hn::ShiftLeft<9>(v)), SignBits(hn::ShiftLeft<8>(v)));
        const VW odd = LookUpWords(table, hn::ShiftRight<8>(v), SignBits(hn::ShiftLeft<1>(v)), SignBits(v));
        // Green of the odd samples moved to the high byte, where the odd samples belong.
        const VW oddGreen = hn::ShiftLeft<8>(odd);
        if (green != nullptr)
            hn::StoreU(hn::BitCast(d8, hn::Not(hn::IfVecThenElse(lowByte, even, oddGreen))), d8, green + i);
        // Even samples through the other curve: its byte shifted down; odd ones: the other curve's
        // byte kept where it is, merged bit by bit under the low-byte mask.
        const VW mine = otherAtEven ? hn::Or(hn::ShiftRight<8>(even), oddGreen) : hn::IfVecThenElse(lowByte, even, odd);
        hn::StoreU(hn::BitCast(d8, mine), d8, own + i);
    }
#elif HWY_TARGET <= HWY_AVX2
    const hn::ScalableTag<uint8_t> d;
    using V = hn::Vec<decltype(d)>;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto evenLanes = hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 1)), hn::Zero(d));
    const auto otherLanes = otherAtEven ? evenLanes : hn::Not(evenLanes);
    const V lowNibble = hn::Set(d, 0x0F);
    for (; i + lanes <= n; i += lanes) {
        const V v = hn::LoadU(d, src + i);
        const V lo = hn::And(v, lowNibble);
        const V hi = hn::ShiftRight<4>(v);
        V g = hn::Zero(d), o = hn::Zero(d);
        for (int k = 0; k < 16; ++k) {
            const auto block = hn::Eq(hi, hn::Set(d, static_cast<uint8_t>(k)));
            g = hn::IfThenElse(block, hn::TableLookupBytes(hn::LoadDup128(d, greenCurve + 16 * k), lo), g);
            o = hn::IfThenElse(block, hn::TableLookupBytes(hn::LoadDup128(d, otherCurve + 16 * k), lo), o);
        }
        if (green != nullptr) hn::StoreU(hn::Not(g), d, green + i);
        hn::StoreU(hn::IfThenElse(otherLanes, o, g), d, own + i);
    }
#endif
    for (; i < n; ++i) {
        const uint8_t v = src[i];
        if (green != nullptr) green[i] = static_cast<uint8_t>(255 - greenCurve[v]);
        own[i] = (((i & 1) == 0) == otherAtEven ? otherCurve : greenCurve)[v];
    }
}

// Green of the high-quality path on whole bytes, from complemented samples: every value and
// every halved sum fits, and the rounding-up average of complements is the complement of the
// rounded-down average, so each halved sum takes one operation. Absolute differences are the
// same for complements; dv <= dh becomes ~dv >= ~dh.
void HqGreenRow(const uint8_t* const complementedQ[5], int16_t* g, int x0, int x1, bool greenAtEven)
{
    const hn::ScalableTag<uint8_t> d;
    using V = hn::Vec<decltype(d)>;
    const int n = static_cast<int>(hn::Lanes(d));
    const auto evenLanes = hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 1)), hn::Zero(d));
    const auto green = (((x0 & 1) == 0) == greenAtEven) ? evenLanes : hn::Not(evenLanes);
    const uint8_t* const q0 = complementedQ[0];
    const uint8_t* const q1 = complementedQ[1];
    const uint8_t* const q2 = complementedQ[2];
    const uint8_t* const q3 = complementedQ[3];
    const uint8_t* const q4 = complementedQ[4];
    // ~|a - b|: of the two saturated differences one is 0, so their exclusive or is their or, and
    // one three-way exclusive or with all ones does both steps (one ternary-logic op on AVX3).
    const V ones = hn::Set(d, 0xFF);
    auto notAbsDiff = [&](V a, V b) { return hn::Xor3(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a), ones); };
    int x = x0;
    for (; x + n <= x1; x += n) {
        const V c = hn::LoadU(d, q2 + x);
        const V notDv = hn::AverageRound(notAbsDiff(c, hn::LoadU(d, q0 + x)), notAbsDiff(c, hn::LoadU(d, q4 + x)));
        const V notDh =
            hn::AverageRound(notAbsDiff(c, hn::LoadU(d, q2 + x - 2)), notAbsDiff(c, hn::LoadU(d, q2 + x + 2)));
        const V notGh = hn::AverageRound(hn::LoadU(d, q2 + x - 1), hn::LoadU(d, q2 + x + 1));
        const V notGv = hn::AverageRound(hn::LoadU(d, q1 + x), hn::LoadU(d, q3 + x));
        const auto notSteeper = hn::Eq(hn::Max(notDv, notDh), notDv);  // dv <= dh
        const V out = hn::Not(hn::IfThenElse(green, c, hn::IfThenElse(notSteeper, notGv, notGh)));
#if HWY_TARGET == HWY_SCALAR
        hn::StoreU(hn::PromoteTo(D16(), out), D16(), g + x);
#else
        const hn::Half<decltype(d)> half;
        hn::StoreU(hn::PromoteTo(D16(), hn::LowerHalf(half, out)), D16(), g + x);
        hn::StoreU(hn::PromoteTo(D16(), hn::UpperHalf(half, out)), D16(), g + x + n / 2);
#endif
    }
    for (; x < x1; ++x) g[x] = pixel::HqGreen(complementedQ, x, ((x & 1) == 0) == greenAtEven);
}

void HqDiffRow(const uint8_t* p, const int16_t* g, int16_t* fd, int width)
{
    const D16 d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + n <= width; x += n) {
        auto diff = [&](int dx) { return hn::Sub(Load8(p + x + dx), hn::LoadU(d, g + x + dx)); };
        const V16 c = diff(0);
        hn::StoreU(hn::Add(hn::Add(diff(-1), diff(1)), hn::Add(c, c)), d, fd + x);
    }
    for (; x < width; ++x) fd[x] = static_cast<int16_t>(pixel::HqDiffSum(p, g, x));
}

// Green and smoothed green of a row, and the two colour differences the row's colours are taken
// from (G + dr is red, G + db blue), as pixel::HqColour. The row kind is a template argument: vectors
// chosen by a run-time condition end up on the stack.
template <bool kBlueRow>
HWY_INLINE void HqColour(const int16_t* fdAbove, const int16_t* fdRow, const int16_t* fdBelow, const int16_t* g, int x,
                         V16& green, V16& smooth, V16& dr, V16& db)
{
    const D16 d;
    green = hn::LoadU(d, g + x);
    smooth =
        hn::ShiftRight<2>(hn::Add(hn::Add(hn::LoadU(d, g + x - 1), hn::LoadU(d, g + x + 1)), hn::Add(green, green)));
    const V16 along = hn::ShiftRight<1>(hn::LoadU(d, fdRow + x));
    const V16 across = hn::ShiftRight<2>(hn::Add(hn::LoadU(d, fdAbove + x), hn::LoadU(d, fdBelow + x)));
    dr = kBlueRow ? across : along;
    db = kBlueRow ? along : across;
}

template <bool kBlueRow>
void HqLumaRowOf(const int16_t* const fd[3], const int16_t* g, int16_t* luma, int width)
{
    const D16 d;
    const int n = static_cast<int>(hn::Lanes(d));
    const int16_t* const fdAbove = fd[0];
    const int16_t* const fdRow = fd[1];
    const int16_t* const fdBelow = fd[2];
    int x = 0;
    for (; x + n <= width; x += n) {
        V16 green, smooth, dr, db;
        HqColour<kBlueRow>(fdAbove, fdRow, fdBelow, g, x, green, smooth, dr, db);
        // (R + 2 Gs + B) >> 2 with R = G + dr, B = G + db.
        const V16 sum = hn::Add(hn::ShiftLeft<1>(hn::Add(green, smooth)), hn::Add(dr, db));
        hn::StoreU(hn::ShiftRight<2>(sum), d, luma + x);
    }
    for (; x < width; ++x) luma[x] = static_cast<int16_t>(pixel::HqColour(fd, g, x, kBlueRow).luma);
}

void HqLumaRow(const int16_t* const fd[3], const int16_t* g, int16_t* luma, int width, bool blueRow)
{
    (blueRow ? HqLumaRowOf<true> : HqLumaRowOf<false>)(fd, g, luma, width);
}

template <bool kBlueRow, bool kSharpen, bool kHue>
void HqOutputRowOf(const int16_t* const luma[3], const int16_t* const fd[3], const int16_t* g, uint8_t* bgr, int width,
                   int zone, int gain, pixel::ColourCoefficients k)
{
    const D16 d;
    const V16 zoneV = hn::Set(d, static_cast<int16_t>(zone)), gainV = hn::Set(d, static_cast<int16_t>(gain));
    const V16 limit = hn::Set(d, 20), negLimit = hn::Set(d, -20);
    const int16_t* const y0 = luma[0];
    const int16_t* const y1 = luma[1];
    const int16_t* const y2 = luma[2];
    const int16_t* const fdAbove = fd[0];
    const int16_t* const fdRow = fd[1];
    const int16_t* const fdBelow = fd[2];
    const auto colours = [&](int x) __attribute__((always_inline))
    {
        const V16 centre = hn::LoadU(d, y1 + x);
        V16 out = centre;
        if (kSharpen) {
            const V16 sum = hn::Add(hn::Add(hn::Add(hn::LoadU(d, y0 + x - 1), hn::LoadU(d, y0 + x)),
                                            hn::Add(hn::LoadU(d, y0 + x + 1), hn::LoadU(d, y1 + x - 1))),
                                    hn::Add(hn::Add(hn::LoadU(d, y1 + x + 1), hn::LoadU(d, y2 + x - 1)),
                                            hn::Add(hn::LoadU(d, y2 + x), hn::LoadU(d, y2 + x + 1))));
            const V16 cored = Core(hn::Sub(hn::ShiftLeft<3>(centre), sum), zoneV);
            out = hn::Add(centre, hn::Min(hn::Max(hn::MulHigh(hn::Add(cored, cored), gainV), negLimit), limit));
        }
        V16 green, smooth, dr, db;
        HqColour<kBlueRow>(fdAbove, fdRow, fdBelow, g, x, green, smooth, dr, db);
        const V16 toSmooth = hn::Sub(green, smooth);
        return Rotate<kHue>(out, hn::Add(toSmooth, dr), hn::Add(toSmooth, db), k);
    };
    for (int x = StoreRow(0, width, bgr, colours); x < width; ++x) {
        const bool inside = kSharpen && x > 0 && x < width - 1;
        const int edge = inside ? pixel::HqEdge(luma, x, zone, gain) : 0;
        const pixel::HqColourValues c = pixel::HqColour(fd, g, x, kBlueRow);
        pixel::Emit(luma[1][x] + edge, c.d1, c.d2, k, bgr + 3 * x);
    }
    if (kSharpen)  // the first and last pixel of a row are not sharpened
        for (const int edgeX : {0, width - 1}) {
            const pixel::HqColourValues c = pixel::HqColour(fd, g, edgeX, kBlueRow);
            pixel::Emit(luma[1][edgeX], c.d1, c.d2, k, bgr + 3 * edgeX);
        }
}

// The row kind, the sharpening and the hue decide which variant runs: each is a compile-time
// case, so that nothing is tested per vector.
template <bool kBlueRow, bool kSharpen>
void HqOutputRowWithHue(const int16_t* const luma[3], const int16_t* const fd[3], const int16_t* g, uint8_t* bgr,
                        int width, int zone, int gain, pixel::ColourCoefficients k)
{
    (k.ss != 0 ? HqOutputRowOf<kBlueRow, kSharpen, true>
               : HqOutputRowOf<kBlueRow, kSharpen, false>)(luma, fd, g, bgr, width, zone, gain, k);
}

void HqOutputRow(const int16_t* const luma[3], const int16_t* const fd[3], const int16_t* g, uint8_t* bgr, int width,
                 bool blueRow, bool sharpen, int zone, int gain, pixel::ColourCoefficients k)
{
    const auto row = blueRow ? (sharpen ? HqOutputRowWithHue<true, true> : HqOutputRowWithHue<true, false>)
                             : (sharpen ? HqOutputRowWithHue<false, true> : HqOutputRowWithHue<false, false>);
    row(luma, fd, g, bgr, width, zone, gain, k);
}

template <bool kBlueRow, bool kHue>
void FastRowOf(const uint8_t* const p[3], uint8_t* bgr, int width, int threshold, int gain, pixel::ColourCoefficients k)
{
    const D16 d;
    const M16 even = EvenLanes();
    const V16 zoneV = hn::Set(d, static_cast<int16_t>(threshold)), gainV = hn::Set(d, static_cast<int16_t>(gain));
    const uint8_t* const above = p[0];
    const uint8_t* const row = p[1];
    const uint8_t* const below = p[2];
    const auto colours = [&](int x) __attribute__((always_inline))
    {
        const V16 c = Load8(row + x);
        const V16 left = Load8(row + x - 1), right = Load8(row + x + 1);
        const V16 up = Load8(above + x), down = Load8(below + x);
        const V16 upLeft = Load8(above + x - 1), upRight = Load8(above + x + 1), downLeft = Load8(below + x - 1);
        const V16 diag = hn::Add(hn::Add(upLeft, upRight), hn::Add(downLeft, Load8(below + x + 1)));
        const V16 sides = hn::ShiftRight<2>(hn::Add(hn::Add(left, right), hn::Add(up, down)));
        const V16 green = hn::ShiftRight<3>(hn::Add(hn::ShiftLeft<2>(c), diag));
        const V16 h = hn::ShiftRight<1>(hn::Add(left, right)), v = hn::ShiftRight<1>(hn::Add(up, down));
        const V16 diag4 = hn::ShiftRight<2>(diag);
        V16 r, g, b;
        if (kBlueRow) {
            g = hn::IfThenElse(even, sides, green);
            b = hn::IfThenElse(even, c, h);
            r = hn::IfThenElse(even, diag4, v);
        } else {
            g = hn::IfThenElse(even, green, sides);
            r = hn::IfThenElse(even, h, c);
            b = hn::IfThenElse(even, v, diag4);
        }
        const V16 negative = hn::Add(
            hn::Add(hn::Add(Load8(above + x - 2), hn::ShiftRight<1>(upLeft)), hn::Add(hn::ShiftRight<1>(up), upRight)),
            hn::Add(Load8(row + x - 2), right));
        const V16 positive = hn::Add(hn::Add(hn::Add(left, c), hn::Add(downLeft, hn::ShiftRight<1>(downLeft))),
                                     hn::Add(down, hn::ShiftRight<1>(down)));
        const V16 cored = Core(hn::ShiftRight<1>(hn::Sub(positive, negative)), zoneV);
        const V16 edge = hn::MulHigh(hn::Add(cored, cored), gainV);
        const V16 luma = hn::Add(hn::ShiftRight<2>(hn::Add(hn::Add(r, b), hn::Add(g, g))), edge);
        return Rotate<kHue>(luma, hn::Sub(r, g), hn::Sub(b, g), k);
    };
    for (int x = StoreRow(0, width, bgr, colours); x < width; ++x)
        pixel::FastPixel(p, x, kBlueRow, threshold, gain, k, bgr + 3 * x);
}

void FastRow(const uint8_t* const p[3], uint8_t* bgr, int width, bool blueRow, int threshold, int gain,
             pixel::ColourCoefficients k)
{
    const bool hue = k.ss != 0;
    const auto row = blueRow ? (hue ? FastRowOf<true, true> : FastRowOf<true, false>)
                             : (hue ? FastRowOf<false, true> : FastRowOf<false, false>);
    row(p, bgr, width, threshold, gain, k);
}

void AwbCellRow(const uint8_t* blueRow, const uint8_t* redRow, int cells, pixel::AwbCoefficients k, int16_t* y,
                int16_t* i, int16_t* q)
{
    const D16 d;
    const D8 d8;
    const int n = static_cast<int>(hn::Lanes(d));
    const V16 m = hn::Set(d, k.m), nn = hn::Set(d, k.n), o = hn::Set(d, k.o), pp = hn::Set(d, k.p), s = hn::Set(d, k.s);
    int c = 0;
    for (; c + n <= cells; c += n) {
        hn::Vec<D8> b8, g08, g18, r8;
        hn::LoadInterleaved2(d8, blueRow + 2 * c, b8, g08);
        hn::LoadInterleaved2(d8, redRow + 2 * c, g18, r8);
        const V16 b = hn::PromoteTo(d, b8), g0 = hn::PromoteTo(d, g08), g1 = hn::PromoteTo(d, g18),
                  r = hn::PromoteTo(d, r8);
        const V16 luma = hn::ShiftRight<1>(hn::Add(g0, g1));
        const V16 u = hn::ShiftLeft<2>(hn::Sub(r, luma)), v = hn::ShiftLeft<2>(hn::Sub(b, luma));
        hn::StoreU(luma, d, y + c);
        hn::StoreU(hn::MulHigh(hn::ShiftLeft<2>(hn::Add(hn::MulHigh(u, m), hn::MulHigh(v, nn))), s), d, i + c);
        hn::StoreU(hn::MulHigh(hn::ShiftLeft<2>(hn::Add(hn::MulHigh(v, pp), hn::MulHigh(u, o))), s), d, q + c);
    }
    for (; c < cells; ++c)
        pixel::AwbCell(blueRow[2 * c], blueRow[2 * c + 1], redRow[2 * c], redRow[2 * c + 1], k, y + c, i + c, q + c);
}

void AwbSelectRow(const int16_t* y, const int16_t* i, const int16_t* q, const uint8_t* blueRow, const uint8_t* redRow,
                  int cells, const pixel::AwbWindow& window, pixel::AwbSums* sums)
{
    const D16 d;
    const D8 d8;
    const hn::Repartition<int32_t, D16> d32;
    const int n = static_cast<int>(hn::Lanes(d));
    const V16 yLow = hn::Set(d, window.yLow), yHigh = hn::Set(d, window.yHigh);
    const V16 iMin = hn::Set(d, window.iMin), iMax = hn::Set(d, window.iMax);
    const V16 qMin = hn::Set(d, window.qMin), qMax = hn::Set(d, window.qMax);
    const V16 full = hn::Set(d, 255), one = hn::Set(d, 1);
    auto blue = hn::Zero(d32), green = hn::Zero(d32), red = hn::Zero(d32);
    auto blue2 = hn::Zero(d32), green2 = hn::Zero(d32), red2 = hn::Zero(d32);
    std::size_t count = 0;
    int c = 0;
    for (; c + n <= cells; c += n) {
        const V16 yv = hn::LoadU(d, y + c), iv = hn::LoadU(d, i + c), qv = hn::LoadU(d, q + c);
        const M16 inside = hn::And(
            hn::And(hn::Not(yv < yLow), hn::Not(yv > yHigh)),
            hn::And(hn::And(hn::Not(qv < qMin), hn::Not(qv > qMax)), hn::And(hn::Not(iv < iMin), hn::Not(iv > iMax))));
        if (hn::AllFalse(d, inside)) continue;
        count += hn::CountTrue(d, inside);
        hn::Vec<D8> b8, g08, g18, r8;
        hn::LoadInterleaved2(d8, blueRow + 2 * c, b8, g08);
        hn::LoadInterleaved2(d8, redRow + 2 * c, g18, r8);
        const V16 b = hn::PromoteTo(d, b8), g0 = hn::PromoteTo(d, g08), g1 = hn::PromoteTo(d, g18),
                  r = hn::PromoteTo(d, r8);
        M16 summed = inside;
        if (window.excludeSaturated) {
            const M16 saturated =
                hn::Or(hn::Or(hn::Eq(b, full), hn::Eq(g0, full)), hn::Or(hn::Eq(g1, full), hn::Eq(r, full)));
            summed = hn::AndNot(saturated, inside);
        }
        blue = hn::ReorderWidenMulAccumulate(d32, hn::IfThenElseZero(summed, b), one, blue, blue2);
        green = hn::ReorderWidenMulAccumulate(d32, hn::IfThenElseZero(summed, hn::Add(g0, g1)), one, green, green2);
        red = hn::ReorderWidenMulAccumulate(d32, hn::IfThenElseZero(summed, r), one, red, red2);
    }
    auto total = [&](hn::Vec<decltype(d32)> a, hn::Vec<decltype(d32)> b) {
        return static_cast<uint32_t>(hn::GetLane(hn::SumOfLanes(d32, hn::Add(a, b))));
    };
    sums->count += static_cast<uint32_t>(count);
    sums->blue += total(blue, blue2);
    sums->green += total(green, green2);
    sums->red += total(red, red2);
    for (; c < cells; ++c)
        pixel::AwbSelect(y[c], i[c], q[c], blueRow[2 * c], blueRow[2 * c + 1], redRow[2 * c], redRow[2 * c + 1], window,
                         sums);
}

// Full test of every lane; almost every pixel fails the ring test, so whole vectors are skipped.
int DefectRow(const uint8_t* row, std::ptrdiff_t stride, int x0, int x1, bool greenAtEven, int ringThreshold,
              int neighbourThreshold, uint16_t* xs)
{
    const hn::ScalableTag<uint8_t> d;
    using V = hn::Vec<decltype(d)>;
    const int n = static_cast<int>(hn::Lanes(d));
    const V t1 = hn::Set(d, static_cast<uint8_t>(ringThreshold));
    const V t2 = hn::Set(d, static_cast<uint8_t>(neighbourThreshold));
    const auto evenLanes = hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 1)), hn::Zero(d));
    const std::ptrdiff_t st2 = 2 * stride;
    // |a - b| >= t for unsigned bytes.
    auto farFrom = [&](V a, V b) {
        return hn::Eq(hn::Min(hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a)), t1), t1);
    };
    // a - b >= t2 (t2 >= 1, so a saturated difference decides it).
    auto above = [&](V a, V b) { return hn::Eq(hn::Min(hn::SaturatedSub(a, b), t2), t2); };
    // Lanes of the n samples from `at` that are defects and not before `from`, appended in order.
    int found = 0;
    auto test = [&](int at, int from) {
        const uint8_t* s = row + at;
        const V c = hn::LoadU(d, s);
        auto ring = hn::And(hn::And(farFrom(c, hn::LoadU(d, s - st2 - 2)), farFrom(c, hn::LoadU(d, s - st2))),
                            hn::And(farFrom(c, hn::LoadU(d, s - st2 + 2)), farFrom(c, hn::LoadU(d, s - 2))));
        ring =
            hn::And(ring, hn::And(hn::And(farFrom(c, hn::LoadU(d, s + 2)), farFrom(c, hn::LoadU(d, s + st2 - 2))),
                                  hn::And(farFrom(c, hn::LoadU(d, s + st2)), farFrom(c, hn::LoadU(d, s + st2 + 2)))));
        if (hn::AllFalse(d, ring)) return;
        const auto sides = hn::And(hn::And(above(c, hn::LoadU(d, s - stride)), above(c, hn::LoadU(d, s - 1))),
                                   hn::And(above(c, hn::LoadU(d, s + 1)), above(c, hn::LoadU(d, s + stride))));
        const auto diagonals =
            hn::And(hn::And(above(c, hn::LoadU(d, s - stride - 1)), above(c, hn::LoadU(d, s - stride + 1))),
                    hn::And(above(c, hn::LoadU(d, s + stride - 1)), above(c, hn::LoadU(d, s + stride + 1))));
        const auto green = (((at & 1) == 0) == greenAtEven) ? evenLanes : hn::Not(evenLanes);
        auto defect = hn::And(hn::And(ring, sides), hn::Or(hn::Not(green), diagonals));
        if (from > at) defect = hn::AndNot(hn::FirstN(d, static_cast<std::size_t>(from - at)), defect);
        if (hn::AllFalse(d, defect)) return;
        alignas(64) uint8_t lanes[HWY_MAX_BYTES] = {};
        hn::Store(hn::VecFromMask(d, defect), d, lanes);
        for (int i = 0; i < n; ++i)
            if (lanes[i] != 0) xs[found++] = static_cast<uint16_t>(at + i);
    };
    int x = x0;
    for (; x + n <= x1; x += n) test(x, x);
    // The rest of a row at least one vector wide: one more vector ending at x1, its lanes before x
    // already tested.
    if (x < x1 && x1 - x0 >= n) {
        test(x1 - n, x);
        x = x1;
    }
    for (; x < x1; ++x)
        if (pixel::IsDefect(row + x, stride, ((x & 1) == 0) == greenAtEven, ringThreshold, neighbourThreshold))
            xs[found++] = static_cast<uint16_t>(x);
    return found;
}

// Still enhancement's colour conversions, in 32-bit lanes (the weighted sums exceed 16 bits). The
// one-lane target, never offered as a set, has no halves to split into and goes without them.
#if HWY_TARGET != HWY_SCALAR
using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;
using DH = hn::Half<D16>;

// The lower and upper halves of v widened to 32 bits.
HWY_INLINE V32 Lower32(V16 v)
{
    return hn::PromoteTo(D32(), hn::LowerHalf(DH(), v));
}
HWY_INLINE V32 Upper32(V16 v)
{
    return hn::PromoteTo(D32(), hn::UpperHalf(DH(), v));
}
// lo and hi (each within 16 bits) as one vector, lo's lanes first.
HWY_INLINE V16 Join16(V32 lo, V32 hi)
{
    return hn::Combine(D16(), hn::DemoteTo(DH(), hi), hn::DemoteTo(DH(), lo));
}

// Weighted sum c0 a + c1 b + c2 c, shifted right by 8 (arithmetic), of 16-bit lanes.
HWY_INLINE V16 WeightedShift8(V16 a, V16 b, V16 c, int c0, int c1, int c2)
{
    const D32 d;
    auto half = [&](V32 x, V32 y, V32 z) {
        return hn::ShiftRight<8>(
            hn::Add(hn::Add(hn::Mul(x, hn::Set(d, c0)), hn::Mul(y, hn::Set(d, c1))), hn::Mul(z, hn::Set(d, c2))));
    };
    return Join16(half(Lower32(a), Lower32(b), Lower32(c)), half(Upper32(a), Upper32(b), Upper32(c)));
}

uint64_t StillYuvRow(const uint8_t* HWY_RESTRICT bgr, int16_t* HWY_RESTRICT y, int16_t* HWY_RESTRICT u,
                     int16_t* HWY_RESTRICT v, int n)
{
    const D16 d;
    const D8 d8;
    const D32 d32;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V16 minChroma = hn::Set(d, static_cast<int16_t>(still::kMinChroma));
    V32 sum = hn::Zero(d32);  // at most 4096 x 1020 per lane pair: no overflow in a row
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        hn::Vec<D8> b8, g8, r8;
        hn::LoadInterleaved3(d8, bgr + 3 * i, b8, g8, r8);
        const V16 b = hn::PromoteTo(d, b8), g = hn::PromoteTo(d, g8), r = hn::PromoteTo(d, r8);
        const V16 yy = WeightedShift8(g, r, b, 601, 306, 117);
        hn::StoreU(yy, d, y + i);
        hn::StoreU(hn::Max(WeightedShift8(b, g, r, 512, -339, -173), minChroma), d, u + i);
        hn::StoreU(hn::Max(WeightedShift8(r, g, b, 512, -429, -83), minChroma), d, v + i);
        sum = hn::Add(sum, hn::Add(Lower32(yy), Upper32(yy)));
    }
    uint64_t total = static_cast<uint64_t>(hn::GetLane(hn::SumOfLanes(d32, sum)));
    for (; i < n; ++i) {
        still::Yuv(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2], y + i, u + i, v + i);
        total += static_cast<uint64_t>(y[i]);
    }
    return total;
}

// x / 2^kShift truncated toward zero, as C++ integer division does.
template <int kShift>
HWY_INLINE V32 DivPow2(V32 x)
{
    const D32 d;
    const V32 bias = hn::And(hn::ShiftRight<31>(x), hn::Set(d, (1 << kShift) - 1));
    return hn::ShiftRight<kShift>(hn::Add(x, bias));
}

// still::ToByte before the narrowing: clamped to 0 .. 1023, then a quarter.
HWY_INLINE V32 ToByte32(V32 x)
{
    const D32 d;
    return hn::ShiftRight<2>(hn::Min(hn::Max(x, hn::Zero(d)), hn::Set(d, 1023)));
}

void StillBgrRow(const int16_t* HWY_RESTRICT y, const int16_t* HWY_RESTRICT u, const int16_t* HWY_RESTRICT v, int n,
                 const int* HWY_RESTRICT lumaTable, still::LumaScale scale, int cs, int sn, uint8_t* HWY_RESTRICT bgr)
{
    const D16 d;
    const D32 d32;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V32 vcs = hn::Set(d32, cs), vsn = hn::Set(d32, sn);
    const V32 tableEnd = hn::Set(d32, still::kLumaTableSize);
    auto colours = [&](V32 yy, V32 uu, V32 vv, V32* b, V32* g, V32* r) {
        // Luminances at or past the table's end (few) are scaled one by one and not turned by the hue.
        const hn::Mask<D32> inTable = hn::Lt(yy, tableEnd);
        V32 luma = hn::GatherIndex(d32, lumaTable, hn::Min(yy, hn::Sub(tableEnd, hn::Set(d32, 1))));
        if (!hn::AllTrue(d32, inTable)) {
            alignas(64) int32_t scaled[HWY_MAX_BYTES / sizeof(int32_t)];
            hn::Store(yy, d32, scaled);
            for (size_t k = 0; k < hn::Lanes(d32); ++k)
                scaled[k] = scaled[k] < still::kLumaTableSize ? 0 : scale(scaled[k]);
            luma = hn::IfThenElse(inTable, luma, hn::Load(d32, scaled));
        }
        const V32 ur = hn::IfThenElse(inTable, DivPow2<14>(hn::Sub(hn::Mul(uu, vcs), hn::Mul(vv, vsn))), uu);
        const V32 vr = hn::IfThenElse(inTable, DivPow2<14>(hn::Add(hn::Mul(vv, vcs), hn::Mul(uu, vsn))), vv);
        *b = ToByte32(DivPow2<10>(hn::Add(luma, hn::Mul(ur, hn::Set(d32, 1815)))));
        *g = ToByte32(
            DivPow2<10>(hn::Sub(hn::Sub(luma, hn::Mul(ur, hn::Set(d32, 352))), hn::Mul(vr, hn::Set(d32, 731)))));
        *r = ToByte32(DivPow2<10>(hn::Add(luma, hn::Mul(vr, hn::Set(d32, 1436)))));
    };
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        const V16 yy = hn::LoadU(d, y + i), uu = hn::LoadU(d, u + i), vv = hn::LoadU(d, v + i);
        V32 bl, gl, rl, bh, gh, rh;
        colours(Lower32(yy), Lower32(uu), Lower32(vv), &bl, &gl, &rl);
        colours(Upper32(yy), Upper32(uu), Upper32(vv), &bh, &gh, &rh);
        StoreBgr({Join16(bl, bh), Join16(gl, gh), Join16(rl, rh)}, bgr + 3 * i);
    }
    for (; i < n; ++i) still::Bgr(y[i], u[i], v[i], lumaTable, scale, cs, sn, bgr + 3 * i);
}

// x / 2^kShift truncated toward zero, as C++ integer division does.
template <int kShift>
HWY_INLINE V16 DivPow2x16(V16 x)
{
    const V16 bias = hn::And(hn::ShiftRight<15>(x), hn::Set(D16(), static_cast<int16_t>((1 << kShift) - 1)));
    return hn::ShiftRight<kShift>(hn::Add(x, bias));
}

// Table values as output bytes (still::ToByte), still in 16-bit lanes.
HWY_INLINE V16 ToByte16(V16 x)
{
    const D16 d;
    return hn::ShiftRight<2>(hn::Min(hn::Max(x, hn::Zero(d)), hn::Set(d, 1023)));
}

// Both candidate colours of every lane are formed; the site of each lane picks its own.
void StillColourRow(const int16_t* HWY_RESTRICT t, const int16_t* HWY_RESTRICT g, ptrdiff_t s, ptrdiff_t gs, int width,
                    bool blueRow, uint8_t* HWY_RESTRICT bgr)
{
    const D16 d;
    // Green sites are the odd columns of a blue row and the even ones of a red row.
    const M16 greenSite = blueRow ? hn::Not(EvenLanes()) : EvenLanes();
    auto colours = [&](int x) -> Bgr16 {
        const int16_t* tx = t + x;
        const int16_t* gx = g + x;
        auto at = [&](const int16_t* p, ptrdiff_t o) { return hn::LoadU(d, p + o); };
        const V16 c = at(tx, 0), green = at(gx, 0);
        const V16 along = hn::Add(
            hn::Sub(DivPow2x16<1>(hn::Add(at(tx, -1), at(tx, 1))), DivPow2x16<1>(hn::Add(at(gx, -1), at(gx, 1)))), c);
        const V16 across = hn::Add(
            hn::Sub(DivPow2x16<1>(hn::Add(at(tx, -s), at(tx, s))), DivPow2x16<1>(hn::Add(at(gx, -gs), at(gx, gs)))), c);
        const V16 tDiag = hn::Add(hn::Add(at(tx, -s - 1), at(tx, -s + 1)), hn::Add(at(tx, s - 1), at(tx, s + 1)));
        const V16 gDiag = hn::Add(hn::Add(at(gx, -gs - 1), at(gx, -gs + 1)), hn::Add(at(gx, gs - 1), at(gx, gs + 1)));
        const V16 diag = hn::Add(hn::Sub(DivPow2x16<2>(tDiag), DivPow2x16<2>(gDiag)), green);
        const V16 blue = hn::IfThenElse(greenSite, blueRow ? along : across, blueRow ? c : diag);
        const V16 red = hn::IfThenElse(greenSite, blueRow ? across : along, blueRow ? diag : c);
        return {ToByte16(blue), ToByte16(hn::IfThenElse(greenSite, c, green)), ToByte16(red)};
    };
    int x = StoreRow(0, width, bgr, colours);
    for (; x < width; ++x) still::Colour(t, g, s, gs, x, blueRow, bgr + 3 * x);
}

void StillSharpenRow(const int16_t* HWY_RESTRICT above, const int16_t* HWY_RESTRICT current,
                     const int16_t* HWY_RESTRICT below, int16_t* HWY_RESTRICT out, int x0, int x1,
                     const int* HWY_RESTRICT step)
{
    const D16 d;
    const D32 d32;
    const int lanes = static_cast<int>(hn::Lanes(d));
    // Luminances of 0 .. 1020 keep 8 c - sum within 16 bits.
    auto sharpen = [&](V32 c, V32 t) {
        const V32 v = hn::Add(c, hn::GatherIndex(d32, step, hn::Add(t, hn::Set(d32, still::kMaxSharpenT))));
        return hn::Min(hn::Max(v, hn::Zero(d32)), hn::Set(d32, 32767));
    };
    int x = x0;
    for (; x + lanes <= x1; x += lanes) {
        auto at = [&](const int16_t* p, int o) { return hn::LoadU(d, p + x + o); };
        const V16 c = at(current, 0);
        const V16 sum = hn::Add(hn::Add(hn::Add(at(above, -1), at(above, 0)), hn::Add(at(above, 1), at(current, -1))),
                                hn::Add(hn::Add(at(current, 1), at(below, -1)), hn::Add(at(below, 0), at(below, 1))));
        const V16 t = DivPow2x16<3>(hn::Sub(hn::ShiftLeft<3>(c), sum));
        hn::StoreU(Join16(sharpen(Lower32(c), Lower32(t)), sharpen(Upper32(c), Upper32(t))), d, out + x);
    }
    for (; x < x1; ++x) out[x] = still::Sharpen(above, current, below, x, step);
}

// A pixel can only be cleaned when its right neighbour and the three below it, which the cleaning
// of the row has not reached yet, lie deeper than the impulse depth above it; vectors without such
// a pixel are skipped, the others cleaned pixel by pixel in order.
void StillImpulseRow(int16_t* HWY_RESTRICT row, ptrdiff_t stride, int x0, int x1)
{
    const D16 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const V16 depth = hn::Set(d, static_cast<int16_t>(still::kImpulseDepth));
    int x = x0;
    for (; x + lanes <= x1; x += lanes) {
        const int16_t* p = row + x;
        // Saturated: a pixel within the depth of the largest luminance has no neighbour above it by more.
        const V16 limit = hn::SaturatedAdd(hn::LoadU(d, p), depth);
        const M16 candidate =
            hn::And(hn::And(hn::Gt(hn::LoadU(d, p + 1), limit), hn::Gt(hn::LoadU(d, p + stride - 1), limit)),
                    hn::And(hn::Gt(hn::LoadU(d, p + stride), limit), hn::Gt(hn::LoadU(d, p + stride + 1), limit)));
        if (hn::AllFalse(d, candidate)) continue;
        for (int k = x; k < x + lanes; ++k) still::CleanImpulse(row + k, stride);
    }
    for (; x < x1; ++x) still::CleanImpulse(row + x, stride);
}

void StillGreenRow(const int16_t* HWY_RESTRICT t, ptrdiff_t s, int16_t* HWY_RESTRICT g, int x0, int x1,
                   bool greenAtEven, int k4, int l4)
{
    const D16 d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    // Every vector starts an even number of columns after x0, so the lanes' sites repeat.
    const M16 greenLane = ((x0 & 1) == 0) == greenAtEven ? EvenLanes() : hn::Not(EvenLanes());
    const V16 vk4 = hn::Set(d, static_cast<int16_t>(k4)), vl4 = hn::Set(d, static_cast<int16_t>(l4));
    int x = x0;
    for (; x + lanes <= x1; x += lanes) {
        auto at = [&](ptrdiff_t o) { return hn::LoadU(d, t + x + o); };
        const V16 c = at(0), left = at(-1), right = at(1), up = at(-s), down = at(s);
        const V16 hGrad = hn::ShiftRight<1>(hn::Add(hn::Abs(hn::Sub(c, at(-2))), hn::Abs(hn::Sub(c, at(2)))));
        const V16 vGrad = hn::ShiftRight<1>(hn::Add(hn::Abs(hn::Sub(c, at(-2 * s))), hn::Abs(hn::Sub(c, at(2 * s)))));
        const V16 both = DivPow2x16<2>(hn::Add(hn::Add(up, down), hn::Add(left, right)));
        const V16 across = DivPow2x16<1>(hn::Add(left, right));
        const V16 along = DivPow2x16<1>(hn::Add(up, down));
        const V16 green = hn::IfThenElse(hn::Lt(hn::Abs(hn::Sub(hGrad, vGrad)), vk4), both,
                                         hn::IfThenElse(hn::Lt(vGrad, hn::Add(hGrad, vl4)), along, across));
        hn::StoreU(hn::IfThenElse(greenLane, c, green), d, g + x);
    }
    for (; x < x1; ++x) g[x] = ((x & 1) == 0) == greenAtEven ? t[x] : still::Green(t, s, x, k4, l4);
}

#endif  // HWY_TARGET != HWY_SCALAR

// This instruction set's kernels. The decoder's AVX pixel writer goes with the sets whose
// instruction set includes AVX (AVX2 and better), the scalar one with the rest.
PixelKernelSet TargetKernels()
{
#if defined(__x86_64__) && HWY_TARGET <= HWY_AVX2
    constexpr DecoderPixels kDecoderPixels = DecoderPixels::kAvx;
#else
    constexpr DecoderPixels kDecoderPixels = DecoderPixels::kScalar;
#endif
    return
    {
        hwy::TargetName(HWY_TARGET), ToneMapRow, HqGreenRow, HqDiffRow, HqLumaRow, HqOutputRow, FastRow, AwbCellRow,
            AwbSelectRow, DefectRow,
#if HWY_TARGET != HWY_SCALAR
            StillYuvRow, StillBgrRow, StillGreenRow, StillColourRow, StillSharpenRow, StillImpulseRow,
#else
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
#endif
            kDecoderPixels
    };
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace imagelib
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib {

HWY_EXPORT(TargetKernels);

const std::vector<PixelKernelSet>& VectorKernels()
{
    static const std::vector<PixelKernelSet> sets = [] {
        std::vector<PixelKernelSet> out;
        for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
            if (target == HWY_SCALAR) continue;  // one lane at a time: nothing over the scalar reference
            // Highway 1.0.3 calls only the best target's function in public (HWY_DYNAMIC_DISPATCH) or
            // a test's choice; one named target's entry is read from the export table at the index
            // that Highway's own dispatch would use for it.
            hwy::ChosenTarget chosen;
            chosen.Update(target);
            out.push_back(HWY_DISPATCH_TABLE(TargetKernels)[chosen.GetIndex()]());
        }
        return out;
    }();
    return sets;
}

}  // namespace imagelib
#endif  // HWY_ONCE
