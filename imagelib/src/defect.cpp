// Hot-pixel detection and correction on the raw mosaic.
#include "imagelib/defect.h"

#include <cstdlib>

#include "imagelib/color_process_mmx.h"

namespace imagelib {

CDefect::CDefect() {
  SetRes(352, 288);
  SetIsLowLightCndActive(false);
}

void CDefect::SetRes(unsigned short w, unsigned short h) {
  width_ = w;
  height_ = h;
  stride_ = static_cast<unsigned short>(w + 2 * kRawBorder);
  doubleStride_ = static_cast<unsigned short>(2 * stride_);
}

void CDefect::SetIsLowLightCndActive(bool active) {
  lowLight_ = active;
  ringThreshold_ = active ? 18 : 50;
  neighbourThreshold_ = active ? 18 : 80;
}

bool CDefect::IsDefect(const unsigned char* s, bool greenSite) const {
  const int v = *s;
  const long st = stride_, st2 = doubleStride_;
  const long ring[8] = {-st2 - 2, -st2, -st2 + 2, -2, 2, st2 - 2, st2, st2 + 2};
  int count = 0;
  for (long offset : ring)
    if (std::abs(s[offset] - v) >= ringThreshold_) ++count;
  if (count < requiredRingCount_) return false;
  const long sides[4] = {-st, -1, 1, st};
  for (long offset : sides)
    if (v - s[offset] < neighbourThreshold_) return false;
  if (greenSite) {
    const long diagonals[4] = {-st - 1, -st + 1, st - 1, st + 1};
    for (long offset : diagonals)
      if (v - s[offset] < neighbourThreshold_) return false;
  }
  return true;
}

void CDefect::Img_Defect(unsigned char* raw) {
  defectCount_ = 0;
  const int w = width_, h = height_;
  for (int y = 2; y <= h - 3; ++y) {
    const unsigned char* row = raw + static_cast<long>(y + kRawBorder) * stride_ + kRawBorder;
    for (int x = 2; x <= w - 3; ++x) {
      if (!IsDefect(row + x, ((x + y) & 1) != 0)) continue;
      if (defectCount_ < kListCapacity)
        list_[defectCount_++] = Position{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)};
    }
  }
  const long st2 = doubleStride_;
  for (std::uint32_t i = 0; i < defectCount_; ++i) {
    unsigned char* s = raw + static_cast<long>(list_[i].y + kRawBorder) * stride_ + list_[i].x + kRawBorder;
    const int sum = s[-st2 - 2] + s[-st2] + s[-st2 + 2] + s[-2] + s[2] + s[st2 - 2] + s[st2] + s[st2 + 2];
    *s = static_cast<unsigned char>(sum >> 3);
  }
}

}  // namespace imagelib
