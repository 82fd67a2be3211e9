// Packs one setting field into a byte of a register image.
#pragma once

#include "kernel/types.h"

namespace sensor {

// ORs the low `width` bits of `value`, shifted to bit `shift`, into `image[address]`; bits that
// would land above bit 7 are discarded.
void PackField(UCHAR* image, int address, ULONG value, int shift, int width);

}  // namespace sensor
