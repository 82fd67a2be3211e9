// Stored pictures and clips in the stored-picture layout.
#include "camera/picture_store.h"

#include "camera/wire_format.h"

namespace camera {
namespace {

// Each stored frame is laid out as coded data, then the frame marker, then a six-byte header with
// sequence 0. The full-frame flag is set, and the quality flag is added when the frame is
// compressed.
void appendFrame(std::vector<std::uint8_t>& out, const CodedFrame& frame, const FrameStatistics& stats)
{
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    out.insert(out.end(), kFrameMarker.begin(), kFrameMarker.end());
    const std::uint8_t flags = header_flag::kFrameFull | (frame.compressed ? header_flag::kQuality : std::uint8_t{0});
    const auto header = buildHeader(0, flags, stats.aewY, stats.aeY);
    out.insert(out.end(), header.begin(), header.end());
}

}  // namespace

// Widths other than 640, 320 and 160 give type 0.
std::uint8_t pictureTypeForWidth(int width)
{
    switch (width) {
    case 640: return picture_type::kVga;
    case 320: return picture_type::kQvga;
    case 160: return picture_type::kQqvga;
    default: return 0;
    }
}

// Picture numbers start at 1. Number 0, or any number past the last item, gives nullptr.
const StoredItem* PictureStore::item(std::size_t number) const
{
    if (number == 0 || number > items_.size()) return nullptr;
    return &items_[number - 1];
}

// Capacity is counted in padded sizes, the same way `usedBytes` counts them. An item that would
// overflow `kCapacity` is refused and the store is not changed.
bool PictureStore::add(StoredItem item)
{
    if (usedBytes() + paddedSize(item.bytes.size()) > kCapacity) return false;
    items_.push_back(std::move(item));
    return true;
}

std::size_t PictureStore::usedBytes() const
{
    std::size_t used = 0;
    for (const StoredItem& item : items_) used += paddedSize(item.bytes.size());
    return used;
}

StoredItem PictureStore::picture(const CodedFrame& frame, const FrameStatistics& stats)
{
    StoredItem item;
    item.type = pictureTypeForWidth(frame.decoded.width);
    appendFrame(item.bytes, frame, stats);
    item.frames.push_back(frame.decoded);
    return item;
}

// An empty frame list gives an item with type 0 and no bytes. Otherwise `stats` must have at least
// as many entries as `frames`, because it is indexed in step with them.
StoredItem PictureStore::clip(const std::vector<CodedFrame>& frames, const std::vector<FrameStatistics>& stats)
{
    StoredItem item;
    if (frames.empty()) return item;
    item.type = pictureTypeForWidth(frames.front().decoded.width) | picture_type::kClip;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Before each frame the buffer is zero-filled up to its padded size, so every frame in a
        // clip starts on a padded boundary.
        item.bytes.resize(paddedSize(item.bytes.size()), 0);
        appendFrame(item.bytes, frames[i], stats[i]);
        item.frames.push_back(frames[i].decoded);
    }
    return item;
}

}  // namespace camera
