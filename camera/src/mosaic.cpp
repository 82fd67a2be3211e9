// Subsampling of a colour-filter mosaic by whole 2 x 2 cells.
#include "camera/mosaic.h"

namespace camera {

Mosaic subsample(const Mosaic& full, int level)
{
    if (level <= 0) return full;
    const int step = 1 << level;
    Mosaic out(full.width / step, full.height / step);
    for (int y = 0; y < out.height; ++y) {
        const int sourceY = (y / 2) * 2 * step + (y & 1);
        for (int x = 0; x < out.width; ++x) out.at(x, y) = full.at((x / 2) * 2 * step + (x & 1), sourceY);
    }
    return out;
}

}  // namespace camera
