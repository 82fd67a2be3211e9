// The camera's picture memory: stored pictures and clips in the stored-picture format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/frame_codec.h"
#include "camera/sensor_renderer.h"

namespace camera {

namespace picture_type {
inline constexpr std::uint8_t kVga = 2;    // 640 x 480
inline constexpr std::uint8_t kQvga = 3;   // 320 x 240
inline constexpr std::uint8_t kQqvga = 5;  // 160 x 120
inline constexpr std::uint8_t kClip = 0x08;
}  // namespace picture_type

// Picture type code of a mosaic width (0 for a size the camera does not store).
std::uint8_t pictureTypeForWidth(int width);

struct StoredItem {
    std::uint8_t type = 0;
    // `size` bytes as the fetch answer reports them; sent padded to a multiple of 64.
    std::vector<std::uint8_t> bytes;
    // What a correct decoder rebuilds, one mosaic per picture or clip frame.
    std::vector<Mosaic> frames;
};

class PictureStore {
public:
    static constexpr std::size_t kCapacity = 8 * 1024 * 1024;

    std::size_t count() const { return items_.size(); }
    // 1-based, as on the wire; null for a number not stored.
    const StoredItem* item(std::size_t number) const;
    // False (nothing stored) when the memory is full.
    bool add(StoredItem item);
    void eraseAll() { items_.clear(); }
    std::size_t usedBytes() const;

    // One picture: data, frame marker, 6 header bytes (flag byte: quality bit, frame-complete).
    static StoredItem picture(const CodedFrame& frame, const FrameStatistics& stats);
    // Several frames, each laid out like a picture and starting on a 64-byte boundary.
    static StoredItem clip(const std::vector<CodedFrame>& frames, const std::vector<FrameStatistics>& stats);

private:
    std::vector<StoredItem> items_;
};

}  // namespace camera
