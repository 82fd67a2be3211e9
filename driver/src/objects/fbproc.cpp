// The processing coordinator's processing buffer.
#include "driver/fbproc.h"

#include <cstring>

int FBPROC::AllocateBuffer(LONG width, LONG height) {
    if (processBuffer != nullptr) return 1;
    // The raw image with a 3-pixel border on every side.
    const SIZE_T bytes = static_cast<SIZE_T>(width + 6) * static_cast<SIZE_T>(height + 6);
    processBuffer = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, bytes));
    if (processBuffer == nullptr) return 0;
    std::memset(processBuffer, 0, bytes);
    return 1;
}

void FBPROC::FreeBuffer() {
    ExFreePool(processBuffer);
    processBuffer = nullptr;
}
