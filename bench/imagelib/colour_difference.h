// Colour differences as a person sees them: sRGB to CIELAB (D65) and the CIEDE2000 difference.
#pragma once

#include <cstdint>

namespace imagelib::bench {

struct Lab {
    double l, a, b;
};

Lab SrgbToLab(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// CIEDE2000 with kL = kC = kH = 1.
double Ciede2000(const Lab& x, const Lab& y);
// Chroma C*ab: how far a colour is from neutral grey.
double Chroma(const Lab& x);

}  // namespace imagelib::bench
