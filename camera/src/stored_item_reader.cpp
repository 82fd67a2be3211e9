// Splits stored items into their frames.
#include "camera/stored_item_reader.h"

#include <algorithm>

#include "camera/picture_store.h"
#include "camera/wire_format.h"

namespace camera {

std::vector<StoredFrame> splitStoredItem(std::span<const std::uint8_t> bytes)
{
    std::vector<StoredFrame> frames;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const auto rest = bytes.subspan(offset);
        // The bytes before the next marker are this frame's data, and the header follows the
        // marker.
        const auto marker = std::search(rest.begin(), rest.end(), kFrameMarker.begin(), kFrameMarker.end());
        const auto dataBytes = static_cast<std::size_t>(marker - rest.begin());
        // No marker, or a header cut off at the end, stops the scan, and the frames found so far
        // are returned. Empty input gives no frames.
        if (marker == rest.end() || dataBytes + kFrameMarker.size() + kHeaderBytes > rest.size()) break;
        StoredFrame frame;
        frame.data = rest.first(dataBytes);
        std::copy_n(marker + kFrameMarker.size(), kHeaderBytes, frame.header.begin());
        frame.compressed = (frame.header[1] & header_flag::kQuality) != 0;
        frames.push_back(frame);
        // The next frame starts after the padded size of data, marker and header together.
        offset += paddedSize(dataBytes + kFrameMarker.size() + kHeaderBytes);
    }
    return frames;
}

void pictureSize(std::uint8_t type, int& width, int& height)
{
    // Only the low 3 bits select the size, and an unknown value gives 0 by 0.
    switch (type & 0x07) {
    case picture_type::kVga: width = 640, height = 480; return;
    case picture_type::kQvga: width = 320, height = 240; return;
    case picture_type::kQqvga: width = 160, height = 120; return;
    default: width = height = 0; return;
    }
}

}  // namespace camera
