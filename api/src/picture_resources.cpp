// Creating and releasing the picture-decoding resources.
#include "picture_resources.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "colour_registry.h"
#include "still_pipeline.h"
#include "user/process_heap.h"

namespace zvqm {

bool PictureResources::Create(LONG (&stillColour)[6])
{
    // Releasing first means a second Create, at the next mode switch, frees the previous set
    // instead of keeping it.
    Release();
    clipCapacity = kClipCapacity;
    colourFieldsRead = ReadStillColourRegistry(colourRecord, stillColour);
    pipeline = new (std::nothrow) StillPipeline;
    // The buffers are allocated only after the pipeline exists and has been configured.
    if (pipeline != nullptr && pipeline->Create(colourRecord, colourFieldsRead)) {
        workAllocation_ = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kWorkBytes + kSlackBytes);
        whiteBalanceScratch = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, kWhiteBalanceScratchBytes));
        // Zeroed, so that a header read past a clip's last marker sees defined bytes.
        clipAllocation_ = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, clipCapacity + kSlackBytes);
    }
    // Any missing part undoes everything through Release, so ready becomes 1 only when the
    // pipeline and all three buffers are present.
    if (pipeline == nullptr || workAllocation_ == nullptr || whiteBalanceScratch == nullptr ||
        clipAllocation_ == nullptr) {
        Release();
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(workAllocation_);
    // Rounds up to the next multiple of 8, e.g. 0x1003 becomes 0x1008; the at most 7 bytes lost
    // come out of kSlackBytes, so kWorkBytes stay usable.
    work = reinterpret_cast<BYTE*>((address + 7) & ~std::uintptr_t{7});
    clip = static_cast<BYTE*>(clipAllocation_);
    ready = 1;
    return true;
}

void PictureResources::Release()
{
    delete pipeline;
    pipeline = nullptr;
    HeapFree(GetProcessHeap(), 0, workAllocation_);
    workAllocation_ = nullptr;
    work = nullptr;
    HeapFree(GetProcessHeap(), 0, whiteBalanceScratch);
    whiteBalanceScratch = nullptr;
    HeapFree(GetProcessHeap(), 0, clipAllocation_);
    clipAllocation_ = nullptr;
    clip = nullptr;
    // clipLoaded drops together with the clip buffer; the other clip and picture state fields keep
    // their values.
    clipLoaded = 0;
    ready = 0;
}

}  // namespace zvqm
