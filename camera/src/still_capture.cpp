// The camera's own still pictures and clips, exposed by the camera itself for a mid-grey result.
#include "camera/still_capture.h"

#include <algorithm>

#include "camera/controller_registers.h"

namespace camera {
namespace {

// The still exposure aims at the same mean level the host's automatic exposure aims at.
Exposure stillExposure(const Scene& scene)
{
    // The exposure time falls as the scene brightens and the gain stays at 1. For example,
    // illuminance 100 gives 0.08 / 100 = 0.0008 s. The floor of 0.01 caps a dark or
    // zero-illuminance scene at 8 s.
    Exposure e;
    e.gain = 1.0;
    e.exposureSeconds = 0.08 / std::max(0.01, scene.illuminance());
    return e;
}

}  // namespace

CodedFrame StillCapture::frame(const Scene& scene, double seconds, int subsampleLevel, bool compressed, int shift,
                               FrameStatistics& stats)
{
    // The shot count is raised before it is used, so each readout gets its own noise seed, seed_ *
    // constant + shots_.
    ++shots_;
    const Mosaic full =
        SensorRenderer::readout(scene, seconds, stillExposure(scene), seed_ * 0x51ED'2701ULL + shots_, shift);
    // Statistics come from the full mosaic before subsampling. The window is taken from a freshly
    // built ControllerRegisters, not from the controller the live stream uses.
    stats = measure(full, ControllerRegisters().window());
    CodedFrame coded;
    // If the requested encoding fails, the frame is encoded again without compression.
    if (!encodeFrame(subsample(full, subsampleLevel), compressed, encoder_, coded))
        encodeFrame(subsample(full, subsampleLevel), false, encoder_, coded);
    return coded;
}

StoredItem StillCapture::picture(const Scene& scene, double seconds, int subsampleLevel, bool compressed, int shift)
{
    FrameStatistics stats;
    const CodedFrame coded = frame(scene, seconds, subsampleLevel, compressed, shift, stats);
    return PictureStore::picture(coded, stats);
}

StoredItem StillCapture::clip(const Scene& scene, double seconds, int subsampleLevel, bool compressed, int frames)
{
    std::vector<CodedFrame> coded;
    std::vector<FrameStatistics> stats;
    for (int i = 0; i < frames; ++i) {
        // The statistics slot is created first, so frame() can fill it in place through
        // stats.back().
        stats.emplace_back();
        // Clip frames are 0.1 s of scene time apart and use no shift. For example, a start of 0
        // with 4 frames gives 0, 0.1, 0.2 and 0.3.
        coded.push_back(frame(scene, seconds + i * 0.1, subsampleLevel, compressed, 0, stats.back()));
    }
    return PictureStore::clip(coded, stats);
}

void StillCapture::fillSeededSet(PictureStore& store, const Scene& scene)
{
    const Scene photo(SceneKind::Photograph, scene.illuminance(), scene.lightKelvin());
    const Scene chart(SceneKind::ColourChart, scene.illuminance(), scene.lightKelvin());
    // The shift lies in 0..63, so the later pictures use 20..83 and 40..103.
    const int shift = static_cast<int>(seed_ % 64);
    // Seven items are added in a fixed order, so their place in the store follows from this
    // sequence.
    store.add(picture(photo, 0, 0, true, shift));
    store.add(picture(chart, 0.5, 1, true, 0));
    store.add(picture(photo, 0, 2, false, shift + 20));
    store.add(picture(chart, 1.0, 0, false, 0));
    store.add(clip(chart, 0, 1, true, 4));
    store.add(picture(photo, 0, 1, false, shift + 40));
    store.add(picture(chart, 2.0, 2, true, 0));
}

}  // namespace camera
