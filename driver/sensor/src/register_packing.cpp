// Packs one setting field into a byte of a register image.
#include "register_packing.h"

namespace sensor {

void PackField(UCHAR* image, int address, ULONG value, int shift, int width)
{
    const ULONG mask = (width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1u);
    image[address] = static_cast<UCHAR>(image[address] | (((value & mask) << shift) & 0xFFu));
}

}  // namespace sensor
