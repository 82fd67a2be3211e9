// Enlargers of stored pictures: edge-directed 2x, bilinear 2x and the phase-table linear enlarger.
#include "imagelib/picture_enlarger.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace imagelib {
namespace {

constexpr std::size_t kPixel = 3;

// Moves the w x h picture at the start of `buffer` to the even positions of a 2w x 2h picture,
// from the last pixel backwards so that no pixel is overwritten before it has moved.
void Spread(std::uint8_t* buffer, unsigned w, unsigned h)
{
    for (std::size_t y = h; y-- > 0;)
        for (std::size_t x = w; x-- > 0;)
            std::memmove(buffer + kPixel * (2 * y * 2 * w + 2 * x), buffer + kPixel * (y * w + x), kPixel);
}

int Mean2(int a, int b)
{
    return (a + b) / 2;
}

// One phase table: weights out of 256 of the previous and the current sample, and the phases at
// which the source position stays.
struct PhaseTable {
    unsigned target;
    unsigned period;
    std::uint16_t previous[8];
    std::uint16_t current[8];
    std::uint8_t stays;  // bit k: phase k does not advance
};
constexpr PhaseTable kWidthTables[] = {
    {800, 5, {0, 51, 102, 154, 205}, {256, 205, 154, 102, 51}, 1u << 4},
    {1024,
     8,
     {0, 96, 192, 32, 128, 224, 64, 160},
     {256, 160, 64, 224, 128, 32, 192, 96},
     (1u << 2) | (1u << 5) | (1u << 7)},
    {1280, 2, {0, 128}, {256, 128}, 1u << 1},
};
constexpr PhaseTable kHeightTables[] = {
    {600, 5, {0, 51, 102, 154, 205}, {256, 205, 154, 102, 51}, 1u << 4},
    {768,
     8,
     {0, 96, 192, 32, 128, 224, 64, 160},
     {256, 160, 64, 224, 128, 32, 192, 96},
     (1u << 2) | (1u << 5) | (1u << 7)},
    {960, 2, {0, 128}, {256, 128}, 1u << 1},
};

const PhaseTable* FindTable(const PhaseTable (&tables)[3], unsigned target)
{
    for (const PhaseTable& t : tables)
        if (t.target == target) return &t;
    return nullptr;
}

// Per output index: the two source indices (kept inside 0 .. n - 1) and their weights.
struct Tap {
    unsigned previous, current;
    std::uint16_t wPrevious, wCurrent;
};
std::vector<Tap> Taps(const PhaseTable& table, unsigned n)
{
    std::vector<Tap> taps(table.target);
    unsigned position = 0;
    for (unsigned k = 0; k < table.target; ++k) {
        const unsigned phase = k % table.period;
        const unsigned current = position < n ? position : n - 1;
        const unsigned previous = position == 0 ? 0 : position - 1 < n ? position - 1 : n - 1;
        taps[k] = {previous, current, table.previous[phase], table.current[phase]};
        if ((table.stays >> phase & 1u) == 0) ++position;
    }
    return taps;
}

}  // namespace

void EnlargeQvgaToVga(std::uint8_t* buffer)
{
    constexpr unsigned w = 640, h = 480;
    constexpr std::size_t row = w * kPixel;
    Spread(buffer, w / 2, h / 2);
    auto px = [&](unsigned x, unsigned y) { return buffer + y * row + x * kPixel; };
    for (unsigned y = 0; y < h - 1; y += 2)
        for (unsigned x = 1; x < w - 1; x += 2)
            for (unsigned c = 0; c < kPixel; ++c)
                px(x, y)[c] = static_cast<std::uint8_t>(Mean2(px(x - 1, y)[c], px(x + 1, y)[c]));
    for (unsigned y = 1; y < h - 1; y += 2)
        for (unsigned x = 0; x < w - 1; x += 2)
            for (unsigned c = 0; c < kPixel; ++c)
                px(x, y)[c] = static_cast<std::uint8_t>(Mean2(px(x, y - 1)[c], px(x, y + 1)[c]));
    for (unsigned y = 1; y < h - 1; y += 2)
        for (unsigned x = 1; x < w - 1; x += 2) {
            const std::uint8_t *l = px(x - 1, y), *r = px(x + 1, y), *a = px(x, y - 1), *b = px(x, y + 1);
            std::uint8_t* p = px(x, y);
            // Blue and red follow the blue channel's direction, green decides for itself.
            const bool alongBlue = std::abs(l[0] - r[0]) < std::abs(a[0] - b[0]);
            const bool alongGreen = std::abs(l[1] - r[1]) < std::abs(a[1] - b[1]);
            p[0] = static_cast<std::uint8_t>(alongBlue ? Mean2(l[0], r[0]) : Mean2(a[0], b[0]));
            p[1] = static_cast<std::uint8_t>(alongGreen ? Mean2(l[1], r[1]) : Mean2(a[1], b[1]));
            p[2] = static_cast<std::uint8_t>(alongBlue ? Mean2(l[2], r[2]) : Mean2(a[2], b[2]));
        }
    for (unsigned y = 0; y < h - 1; ++y) std::memcpy(px(w - 1, y), px(w - 2, y), kPixel);
    std::memcpy(px(0, h - 1), px(0, h - 2), row);
}

void EnlargeVgaToSxga(std::uint8_t* buffer)
{
    constexpr unsigned w = 1280, h = 960;
    constexpr std::size_t row = w * kPixel;
    Spread(buffer, w / 2, h / 2);
    for (unsigned n = 0; n < h; n += 2) {
        std::uint8_t* top = buffer + n * row;
        std::uint8_t* next = top + row;
        const bool lastRow = n == h - 2;
        for (unsigned i = 0; i < w; i += 2) {
            const std::uint8_t* p = top + i * kPixel;
            const bool edge = lastRow || i == w - 2;
            const std::uint8_t* r = edge ? p : p + 2 * kPixel;
            const std::uint8_t* d = edge ? p : p + 2 * row;
            const std::uint8_t* q = edge ? p : p + 2 * row + 2 * kPixel;
            for (unsigned c = 0; c < kPixel; ++c) {
                top[(i + 1) * kPixel + c] = static_cast<std::uint8_t>((p[c] + r[c]) / 2);
                next[i * kPixel + c] = static_cast<std::uint8_t>((p[c] + d[c]) / 2);
                next[(i + 1) * kPixel + c] = static_cast<std::uint8_t>((p[c] + d[c] + q[c] + r[c]) / 4);
            }
        }
    }
}

bool LinearEnlarge(const std::uint8_t* source, unsigned sourceWidth, unsigned sourceHeight, std::uint8_t* target,
                   unsigned targetWidth, unsigned targetHeight)
{
    const PhaseTable* across = sourceWidth == 640 ? FindTable(kWidthTables, targetWidth) : nullptr;
    const PhaseTable* down = sourceHeight == 480 ? FindTable(kHeightTables, targetHeight) : nullptr;
    if (across == nullptr || down == nullptr || source == nullptr || target == nullptr) return false;

    // Horizontal pass: the source rows, widened, one after another at the start of the target.
    const std::vector<Tap> columns = Taps(*across, sourceWidth);
    const std::size_t targetRow = std::size_t(targetWidth) * kPixel;
    for (unsigned y = 0; y < sourceHeight; ++y) {
        const std::uint8_t* s = source + std::size_t(y) * sourceWidth * kPixel;
        std::uint8_t* t = target + y * targetRow;
        for (unsigned k = 0; k < targetWidth; ++k) {
            const Tap& tap = columns[k];
            for (unsigned c = 0; c < kPixel; ++c)
                t[k * kPixel + c] = static_cast<std::uint8_t>(
                    (s[tap.previous * kPixel + c] * tap.wPrevious + s[tap.current * kPixel + c] * tap.wCurrent) >> 8);
        }
    }
    // Vertical pass in place: output row j reads widened rows at or above j, so going from the
    // last row up every row is read before it is overwritten.
    const std::vector<Tap> rows = Taps(*down, sourceHeight);
    for (unsigned j = targetHeight; j-- > 0;) {
        const Tap& tap = rows[j];
        const std::uint8_t* a = target + tap.previous * targetRow;
        const std::uint8_t* b = target + tap.current * targetRow;
        std::uint8_t* t = target + j * targetRow;
        for (std::size_t i = 0; i < targetRow; ++i)
            t[i] = static_cast<std::uint8_t>((a[i] * tap.wPrevious + b[i] * tap.wCurrent) >> 8);
    }
    return true;
}

}  // namespace imagelib
