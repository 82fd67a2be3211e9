// Still pictures the camera takes on its own: its own exposure, the seeded picture set at power-on.
#pragma once

#include <cstdint>

#include "camera/frame_codec.h"
#include "camera/picture_store.h"
#include "camera/scene.h"

namespace camera {

class StillCapture {
public:
    StillCapture(const Mode9Encoder& encoder, std::uint64_t seed) : encoder_(encoder), seed_(seed) {}

    // A picture of `scene` at `seconds`, `subsampleLevel` 0/1/2 = 640/320/160 wide.
    StoredItem picture(const Scene& scene, double seconds, int subsampleLevel, bool compressed, int shift = 0);
    // `frames` consecutive frames, 1/10 s apart.
    StoredItem clip(const Scene& scene, double seconds, int subsampleLevel, bool compressed, int frames);
    // The power-on contents: pictures of all three sizes, compressed and raw, and a clip.
    void fillSeededSet(PictureStore& store, const Scene& scene);

private:
    CodedFrame frame(const Scene& scene, double seconds, int subsampleLevel, bool compressed, int shift,
                     FrameStatistics& stats);

    const Mode9Encoder& encoder_;
    std::uint64_t seed_;
    std::uint64_t shots_ = 0;
};

}  // namespace camera
