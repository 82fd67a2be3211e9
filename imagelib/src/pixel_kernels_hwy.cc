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
HWY_INLINE V16 Load8(const uint8_t* HWY_RESTRICT p) { return hn::PromoteTo(D16(), hn::LoadU(D8(), p)); }

// Lanes of even index; every vector starts at an even column offset from the kernel's start.
HWY_INLINE M16 EvenLanes() {
  const D16 d;
  return hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 1)), hn::Zero(d));
}

HWY_INLINE V16 Core(V16 v, V16 zone) {
  const D16 d;
  return hn::IfThenElse(v > zone, hn::Sub(v, zone),
                        hn::IfThenElse(v < hn::Neg(zone), hn::Add(v, zone), hn::Zero(d)));
}

// Hue rotation, saturation and the interleaved blue, green, red bytes of N pixels.
HWY_INLINE void Emit(V16 luma, V16 d1, V16 d2, pixel::ColourCoefficients k, uint8_t* HWY_RESTRICT bgr) {
  const D16 d;
  const D8 d8;
  const V16 sc = hn::Set(d, k.sc), ss = hn::Set(d, k.ss);
  const V16 d1x4 = hn::ShiftLeft<2>(d1), d2x4 = hn::ShiftLeft<2>(d2);
  const V16 d1r = hn::Add(hn::MulHigh(d1x4, sc), hn::MulHigh(d2x4, ss));
  const V16 d2r = hn::Sub(hn::MulHigh(d2x4, sc), hn::MulHigh(d1x4, ss));
  const V16 g = hn::Sub(luma, hn::ShiftRight<2>(hn::Add(d1r, d2r)));
  hn::StoreInterleaved3(hn::DemoteTo(d8, hn::Add(g, d2r)), hn::DemoteTo(d8, g), hn::DemoteTo(d8, hn::Add(g, d1r)),
                        d8, bgr);
}

// A 256-entry byte table as sixteen 16-byte blocks: each block answers the samples whose high
// nibble selects it. Worth it only where a vector holds 32 bytes or more.
void ToneMapRow(const uint8_t* src, uint8_t* own, uint8_t* green, int n, const uint8_t* greenCurve,
                const uint8_t* otherCurve, bool otherAtEven) {
  int i = 0;
#if HWY_TARGET <= HWY_AVX2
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
    if (green != nullptr) hn::StoreU(g, d, green + i);
    hn::StoreU(hn::IfThenElse(otherLanes, o, g), d, own + i);
  }
#endif
  for (; i < n; ++i) {
    const uint8_t v = src[i];
    if (green != nullptr) green[i] = greenCurve[v];
    own[i] = (((i & 1) == 0) == otherAtEven ? otherCurve : greenCurve)[v];
  }
}

void HqGreenRow(const uint8_t* const q[5], const uint8_t* p, uint8_t* g, int x0, int x1, bool greenAtEven) {
  const D16 d;
  const D8 d8;
  const int n = static_cast<int>(hn::Lanes(d));
  const M16 even = EvenLanes();
  const M16 green = (((x0 & 1) == 0) == greenAtEven) ? even : hn::Not(even);
  int x = x0;
  for (; x + n <= x1; x += n) {
    const V16 c = Load8(q[2] + x);
    const V16 dv = hn::ShiftRight<1>(hn::Add(hn::Abs(hn::Sub(c, Load8(q[0] + x))), hn::Abs(hn::Sub(c, Load8(q[4] + x)))));
    const V16 dh =
        hn::ShiftRight<1>(hn::Add(hn::Abs(hn::Sub(c, Load8(q[2] + x - 2))), hn::Abs(hn::Sub(c, Load8(q[2] + x + 2)))));
    const V16 gh = hn::ShiftRight<1>(hn::Add(Load8(q[2] + x - 1), Load8(q[2] + x + 1)));
    const V16 gv = hn::ShiftRight<1>(hn::Add(Load8(q[1] + x), Load8(q[3] + x)));
    const V16 result = hn::IfThenElse(green, Load8(p + x), hn::IfThenElse(dv > dh, gh, gv));
    hn::StoreU(hn::DemoteTo(d8, result), d8, g + x);
  }
  for (; x < x1; ++x) g[x] = pixel::HqGreen(q, p, x, ((x & 1) == 0) == greenAtEven);
}

void HqLumaRow(const uint8_t* const p[3], const uint8_t* const g[3], int16_t* luma, int16_t* d1, int16_t* d2,
               int width, bool blueRow) {
  const D16 d;
  const int n = static_cast<int>(hn::Lanes(d));
  const M16 even = EvenLanes();
  int x = 0;
  for (; x + n <= width; x += n) {
    auto diff = [&](int r, int dx) { return hn::Sub(Load8(p[r] + x + dx), Load8(g[r] + x + dx)); };
    const V16 gc = Load8(g[1] + x);
    const V16 pc = Load8(p[1] + x);
    const V16 diag = hn::ShiftRight<2>(hn::Add(hn::Add(diff(0, -1), diff(0, 1)), hn::Add(diff(2, -1), diff(2, 1))));
    const V16 horiz = hn::Add(gc, hn::ShiftRight<1>(hn::Add(diff(1, -1), diff(1, 1))));
    const V16 vert = hn::ShiftRight<1>(hn::Add(diff(0, 0), diff(2, 0)));
    V16 r, b;
    if (blueRow) {
      b = hn::IfThenElse(even, pc, horiz);
      r = hn::Add(gc, hn::IfThenElse(even, diag, vert));
    } else {
      r = hn::IfThenElse(even, horiz, pc);
      b = hn::Add(gc, hn::IfThenElse(even, vert, diag));
    }
    const V16 gs = hn::ShiftRight<2>(hn::Add(hn::Add(Load8(g[1] + x - 1), hn::Add(gc, gc)), Load8(g[1] + x + 1)));
    hn::StoreU(hn::ShiftRight<2>(hn::Add(hn::Add(r, b), hn::Add(gs, gs))), d, luma + x);
    hn::StoreU(hn::Sub(r, gs), d, d1 + x);
    hn::StoreU(hn::Sub(b, gs), d, d2 + x);
  }
  for (; x < width; ++x) pixel::HqLuma(p, g, x, blueRow, luma + x, d1 + x, d2 + x);
}

void HqOutputRow(const int16_t* const luma[3], const int16_t* d1, const int16_t* d2, uint8_t* bgr, int width,
                 bool sharpen, int zone, int gain, pixel::ColourCoefficients k) {
  const D16 d;
  const int n = static_cast<int>(hn::Lanes(d));
  const V16 zoneV = hn::Set(d, static_cast<int16_t>(zone)), gainV = hn::Set(d, static_cast<int16_t>(gain));
  const V16 limit = hn::Set(d, 20);
  const V16 lastInside = hn::Set(d, static_cast<int16_t>(width - 2));
  int x = 0;
  for (; x + n <= width; x += n) {
    const V16 y1 = hn::LoadU(d, luma[1] + x);
    V16 out = y1;
    if (sharpen) {
      auto at = [&](int r, int dx) { return hn::LoadU(d, luma[r] + x + dx); };
      const V16 sum = hn::Add(hn::Add(hn::Add(at(0, -1), at(0, 0)), hn::Add(at(0, 1), at(1, -1))),
                              hn::Add(hn::Add(at(1, 1), at(2, -1)), hn::Add(at(2, 0), at(2, 1))));
      const V16 c = Core(hn::Sub(hn::ShiftLeft<3>(y1), sum), zoneV);
      V16 e = hn::Min(hn::Max(hn::MulHigh(hn::Add(c, c), gainV), hn::Neg(limit)), limit);
      const V16 xs = hn::Iota(d, static_cast<int16_t>(x));
      const M16 inside = hn::And(xs > hn::Zero(d), hn::Not(xs > lastInside));
      out = hn::Add(y1, hn::IfThenElseZero(inside, e));
    }
    Emit(out, hn::LoadU(d, d1 + x), hn::LoadU(d, d2 + x), k, bgr + 3 * x);
  }
  for (; x < width; ++x) {
    const bool inside = sharpen && x > 0 && x < width - 1;
    const int edge = inside ? pixel::HqEdge(luma, x, zone, gain) : 0;
    pixel::Emit(luma[1][x] + edge, d1[x], d2[x], k, bgr + 3 * x);
  }
}

void FastRow(const uint8_t* const p[3], uint8_t* bgr, int width, bool blueRow, int threshold, int gain,
             pixel::ColourCoefficients k) {
  const D16 d;
  const int n = static_cast<int>(hn::Lanes(d));
  const M16 even = EvenLanes();
  const V16 zoneV = hn::Set(d, static_cast<int16_t>(threshold)), gainV = hn::Set(d, static_cast<int16_t>(gain));
  int x = 0;
  for (; x + n <= width; x += n) {
    const V16 c = Load8(p[1] + x);
    const V16 left = Load8(p[1] + x - 1), right = Load8(p[1] + x + 1);
    const V16 up = Load8(p[0] + x), down = Load8(p[2] + x);
    const V16 upLeft = Load8(p[0] + x - 1), downLeft = Load8(p[2] + x - 1);
    const V16 diag = hn::Add(hn::Add(upLeft, Load8(p[0] + x + 1)), hn::Add(downLeft, Load8(p[2] + x + 1)));
    const V16 sides = hn::ShiftRight<2>(hn::Add(hn::Add(left, right), hn::Add(up, down)));
    const V16 green = hn::ShiftRight<3>(hn::Add(hn::ShiftLeft<2>(c), diag));
    const V16 h = hn::ShiftRight<1>(hn::Add(left, right)), v = hn::ShiftRight<1>(hn::Add(up, down));
    const V16 diag4 = hn::ShiftRight<2>(diag);
    V16 r, g, b;
    if (blueRow) {
      g = hn::IfThenElse(even, sides, green);
      b = hn::IfThenElse(even, c, h);
      r = hn::IfThenElse(even, diag4, v);
    } else {
      g = hn::IfThenElse(even, green, sides);
      r = hn::IfThenElse(even, h, c);
      b = hn::IfThenElse(even, v, diag4);
    }
    const V16 negative = hn::Add(hn::Add(hn::Add(Load8(p[0] + x - 2), hn::ShiftRight<1>(upLeft)),
                                         hn::Add(hn::ShiftRight<1>(up), Load8(p[0] + x + 1))),
                                 hn::Add(Load8(p[1] + x - 2), right));
    const V16 positive = hn::Add(hn::Add(hn::Add(left, c), hn::Add(downLeft, hn::ShiftRight<1>(downLeft))),
                                 hn::Add(down, hn::ShiftRight<1>(down)));
    const V16 e = hn::ShiftRight<1>(hn::Sub(positive, negative));
    const V16 cored = Core(e, zoneV);
    const V16 edge = hn::MulHigh(hn::Add(cored, cored), gainV);
    const V16 luma = hn::Add(hn::ShiftRight<2>(hn::Add(hn::Add(r, b), hn::Add(g, g))), edge);
    Emit(luma, hn::Sub(r, g), hn::Sub(b, g), k, bgr + 3 * x);
  }
  for (; x < width; ++x) pixel::FastPixel(p, x, blueRow, threshold, gain, k, bgr + 3 * x);
}

void AwbCellRow(const uint8_t* blueRow, const uint8_t* redRow, int cells, pixel::AwbCoefficients k, int16_t* y,
                int16_t* i, int16_t* q) {
  const D16 d;
  const D8 d8;
  const int n = static_cast<int>(hn::Lanes(d));
  const V16 m = hn::Set(d, k.m), nn = hn::Set(d, k.n), o = hn::Set(d, k.o), pp = hn::Set(d, k.p), s = hn::Set(d, k.s);
  int c = 0;
  for (; c + n <= cells; c += n) {
    hn::Vec<D8> b8, g08, g18, r8;
    hn::LoadInterleaved2(d8, blueRow + 2 * c, b8, g08);
    hn::LoadInterleaved2(d8, redRow + 2 * c, g18, r8);
    const V16 b = hn::PromoteTo(d, b8), g0 = hn::PromoteTo(d, g08), g1 = hn::PromoteTo(d, g18), r = hn::PromoteTo(d, r8);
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
                  int cells, const pixel::AwbWindow& window, pixel::AwbSums* sums) {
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
    const M16 inside = hn::And(hn::And(hn::Not(yv < yLow), hn::Not(yv > yHigh)),
                               hn::And(hn::And(hn::Not(qv < qMin), hn::Not(qv > qMax)),
                                       hn::And(hn::Not(iv < iMin), hn::Not(iv > iMax))));
    if (hn::AllFalse(d, inside)) continue;
    count += hn::CountTrue(d, inside);
    hn::Vec<D8> b8, g08, g18, r8;
    hn::LoadInterleaved2(d8, blueRow + 2 * c, b8, g08);
    hn::LoadInterleaved2(d8, redRow + 2 * c, g18, r8);
    const V16 b = hn::PromoteTo(d, b8), g0 = hn::PromoteTo(d, g08), g1 = hn::PromoteTo(d, g18), r = hn::PromoteTo(d, r8);
    M16 summed = inside;
    if (window.excludeSaturated) {
      const M16 saturated = hn::Or(hn::Or(hn::Eq(b, full), hn::Eq(g0, full)), hn::Or(hn::Eq(g1, full), hn::Eq(r, full)));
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
              int neighbourThreshold, uint16_t* xs) {
  const hn::ScalableTag<uint8_t> d;
  using V = hn::Vec<decltype(d)>;
  const int n = static_cast<int>(hn::Lanes(d));
  const V t1 = hn::Set(d, static_cast<uint8_t>(ringThreshold));
  const V t2 = hn::Set(d, static_cast<uint8_t>(neighbourThreshold));
  const auto evenLanes = hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 1)), hn::Zero(d));
  const std::ptrdiff_t st2 = 2 * stride;
  // |a - b| >= t for unsigned bytes.
  auto farFrom = [&](V a, V b) { return hn::Eq(hn::Min(hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a)), t1), t1); };
  // a - b >= t2 (t2 >= 1, so a saturated difference decides it).
  auto above = [&](V a, V b) { return hn::Eq(hn::Min(hn::SaturatedSub(a, b), t2), t2); };
  int found = 0;
  int x = x0;
  for (; x + n <= x1; x += n) {
    const uint8_t* s = row + x;
    const V c = hn::LoadU(d, s);
    auto ring = hn::And(hn::And(farFrom(c, hn::LoadU(d, s - st2 - 2)), farFrom(c, hn::LoadU(d, s - st2))),
                        hn::And(farFrom(c, hn::LoadU(d, s - st2 + 2)), farFrom(c, hn::LoadU(d, s - 2))));
    ring = hn::And(ring, hn::And(hn::And(farFrom(c, hn::LoadU(d, s + 2)), farFrom(c, hn::LoadU(d, s + st2 - 2))),
                                 hn::And(farFrom(c, hn::LoadU(d, s + st2)), farFrom(c, hn::LoadU(d, s + st2 + 2)))));
    if (hn::AllFalse(d, ring)) continue;
    const auto sides = hn::And(hn::And(above(c, hn::LoadU(d, s - stride)), above(c, hn::LoadU(d, s - 1))),
                               hn::And(above(c, hn::LoadU(d, s + 1)), above(c, hn::LoadU(d, s + stride))));
    const auto diagonals =
        hn::And(hn::And(above(c, hn::LoadU(d, s - stride - 1)), above(c, hn::LoadU(d, s - stride + 1))),
                hn::And(above(c, hn::LoadU(d, s + stride - 1)), above(c, hn::LoadU(d, s + stride + 1))));
    const auto green = (((x0 & 1) == 0) == greenAtEven) ? evenLanes : hn::Not(evenLanes);
    const auto defect = hn::And(hn::And(ring, sides), hn::Or(hn::Not(green), diagonals));
    if (hn::AllFalse(d, defect)) continue;
    alignas(64) uint8_t lanes[HWY_MAX_BYTES];
    hn::Store(hn::VecFromMask(d, defect), d, lanes);
    for (int i = 0; i < n; ++i)
      if (lanes[i] != 0) xs[found++] = static_cast<uint16_t>(x + i);
  }
  for (; x < x1; ++x)
    if (pixel::IsDefect(row + x, stride, ((x & 1) == 0) == greenAtEven, ringThreshold, neighbourThreshold))
      xs[found++] = static_cast<uint16_t>(x);
  return found;
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace imagelib
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib {

HWY_EXPORT(ToneMapRow);
HWY_EXPORT(HqGreenRow);
HWY_EXPORT(HqLumaRow);
HWY_EXPORT(HqOutputRow);
HWY_EXPORT(FastRow);
HWY_EXPORT(AwbCellRow);
HWY_EXPORT(AwbSelectRow);
HWY_EXPORT(DefectRow);

const std::vector<PixelKernelSet>& VectorKernels() {
  static const std::vector<PixelKernelSet> sets = [] {
    std::vector<PixelKernelSet> out;
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
      if (target == HWY_SCALAR) continue;  // one lane at a time: nothing over the scalar reference
      hwy::ChosenTarget chosen;
      chosen.Update(target);
      const std::size_t i = chosen.GetIndex();
      out.push_back(PixelKernelSet{hwy::TargetName(target), HWY_DISPATCH_TABLE(ToneMapRow)[i],
                                   HWY_DISPATCH_TABLE(HqGreenRow)[i],
                                   HWY_DISPATCH_TABLE(HqLumaRow)[i], HWY_DISPATCH_TABLE(HqOutputRow)[i],
                                   HWY_DISPATCH_TABLE(FastRow)[i], HWY_DISPATCH_TABLE(AwbCellRow)[i],
                                   HWY_DISPATCH_TABLE(AwbSelectRow)[i],
                                   HWY_DISPATCH_TABLE(DefectRow)[i]});
    }
    return out;
  }();
  return sets;
}

}  // namespace imagelib
#endif  // HWY_ONCE
