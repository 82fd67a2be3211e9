// sRGB to CIELAB and CIEDE2000 (Sharma, Wu and Dalal's formulation).
#include "colour_difference.h"

#include <cmath>

namespace imagelib::bench {
namespace {

// Pi, used by the degree-radian conversions below.
constexpr double kPi = 3.14159265358979323846;

// Inverse sRGB transfer: a linear segment up to 0.04045, then a 2.4 power curve. 128 gives 0.502,
// then ((0.502 + 0.055) / 1.055)^2.4, about 0.216.
double Linear(std::uint8_t v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Cube root above (6/29)^3 (about 0.008856) and a straight line below. The two parts meet at that
// point, so dark values do not hit the cube root's infinite slope.
double LabF(double t)
{
    constexpr double d = 6.0 / 29;
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29;
}

// Maps atan2's range of -180 to 180 degrees onto 0 to 360.
double Degrees(double radians)
{
    const double d = radians * 180 / kPi;
    return d < 0 ? d + 360 : d;
}

double Radians(double degrees)
{
    return degrees * kPi / 180;
}

}  // namespace

// X and Z are divided by the D65 white point, so 255,255,255 gives X = Y = Z of about 1, L of
// about 100 and a = b of about 0.
Lab SrgbToLab(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    const double r = Linear(red), g = Linear(green), b = Linear(blue);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double Chroma(const Lab& x)
{
    return std::hypot(x.a, x.b);
}

// Stretches a* by (1 + G) so near-neutral colours get larger chroma, then weighs the lightness,
// chroma and hue differences with their S factors and adds the rotation term for blue hues.
double Ciede2000(const Lab& x, const Lab& y)
{
    const double c1 = Chroma(x), c2 = Chroma(y);
    const double cMean7 = std::pow((c1 + c2) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(cMean7 / (cMean7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
    // A colour with zero chroma has no defined hue, so its hue is set to 0.
    const double h1 = cp1 == 0 ? 0 : Degrees(std::atan2(x.b, a1));
    const double h2 = cp2 == 0 ? 0 : Degrees(std::atan2(y.b, a2));

    const double dL = y.l - x.l, dC = cp2 - cp1;
    double dh = 0;
    // Hue difference only when both colours have chroma, wrapped into -180 to 180. For h1 = 350
    // and h2 = 10, this gives -340 + 360 = 20.
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(Radians(dh / 2));

    const double lMean = (x.l + y.l) / 2, cpMean = (cp1 + cp2) / 2;
    double hMean = h1 + h2;
    // Mean hue across the 0/360 seam. For 350 and 10, the difference exceeds 180 and the sum is
    // 360, so the mean is (360 - 360) / 2 = 0. When either chroma is zero, the plain sum is kept.
    if (cp1 * cp2 != 0) {
        if (std::fabs(h1 - h2) <= 180)
            hMean /= 2;
        else
            hMean = hMean < 360 ? (hMean + 360) / 2 : (hMean - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(Radians(hMean - 30)) + 0.24 * std::cos(Radians(2 * hMean)) +
                     0.32 * std::cos(Radians(3 * hMean + 6)) - 0.20 * std::cos(Radians(4 * hMean - 63));
    // Peaks at 30 degrees for a mean hue of 275 and falls off with width 25. Together with rc, it
    // drives the rotation term.
    const double dTheta = 30 * std::exp(-std::pow((hMean - 275) / 25, 2));
    const double cpMean7 = std::pow(cpMean, 7);
    const double rc = 2 * std::sqrt(cpMean7 / (cpMean7 + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (lMean - 50) * (lMean - 50) / std::sqrt(20 + (lMean - 50) * (lMean - 50));
    const double sc = 1 + 0.045 * cpMean, sh = 1 + 0.015 * cpMean * t;
    const double rt = -std::sin(Radians(2 * dTheta)) * rc;
    return std::sqrt((dL / sl) * (dL / sl) + (dC / sc) * (dC / sc) + (dH / sh) * (dH / sh) +
                     rt * (dC / sc) * (dH / sh));
}

}  // namespace imagelib::bench
