// The picture-decoding resources, the clip state and the picture state of the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "user/module_types.h"

namespace zvqm {

class StillPipeline;

inline constexpr std::size_t kWorkBytes = 640 * 480 * 8;
inline constexpr std::size_t kCompressedOffset = 640 * 480 * 6;  // picture data inside the work buffer
inline constexpr std::size_t kCompressedRoom = kWorkBytes - kCompressedOffset;
inline constexpr std::size_t kWhiteBalanceScratchBytes = 0x71000;
inline constexpr DWORD kClipCapacity = 0x800000;
// Allocations carry this much beyond their use: the decoder reads a few bytes ahead, and a frame
// header may end up to 6 bytes past a clip's last marker.
inline constexpr std::size_t kSlackBytes = 2048;
inline constexpr int kColourRecordFields = 30;

// Touched only under the library lock.
struct PictureResources {
    PictureResources() = default;
    ~PictureResources() { Release(); }
    PictureResources(const PictureResources&) = delete;
    PictureResources& operator=(const PictureResources&) = delete;

    // Creates the pipeline (configured for stills, colour values read from the registry into
    // `record` and `stillColour`) and the buffers; all or nothing. True when ready.
    bool Create(LONG (&stillColour)[6]);
    // Frees everything; the next mode switch creates it again.
    void Release();

    StillPipeline* pipeline = nullptr;
    BYTE* work = nullptr;  // kWorkBytes usable, start on a multiple of 8
    BYTE* whiteBalanceScratch = nullptr;
    BYTE* clip = nullptr;  // clipCapacity usable
    DWORD clipCapacity = 0;
    LONG ready = 0;

    // Clip state.
    LONG clipFlag = 0;
    LONG clipLoaded = 0;
    DWORD clipSize = 0;  // padded
    DWORD scanOffset = 0;
    LONG frameCounter = 0;

    // Picture state.
    LONG storedCount = 0;
    BYTE pictureType = 0;
    DWORD dataSize = 0;
    DWORD paddedSize = 0;
    LONG qualityFlag = 0;

    // Still-picture colour parameters from the registry; zero before the first read. Only the
    // fields read (bit n for field n) reach the pipeline: the others keep its built-in defaults.
    LONG colourRecord[kColourRecordFields] = {};
    std::uint32_t colourFieldsRead = 0;

private:
    void* workAllocation_ = nullptr;
    void* clipAllocation_ = nullptr;
};

}  // namespace zvqm
