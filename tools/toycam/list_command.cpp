// `toycam list`: the stored pictures and clips, as a table or as JSON for scripts.
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera_library.h"
#include "camera_session.h"
#include "commands.h"
#include "stored_items.h"

namespace toycam {
namespace {

// Only reading a clip tells how many frames it holds.
bool CountFrames(const StoredItemInfo& item, std::vector<std::uint8_t>& image, int& frames)
{
    // A picture counts as one frame. The caller prints "-" for it.
    frames = 1;
    if (!item.clip) return true;
    // The buffer is sized to the item's byte count and reused for every clip.
    image.resize(static_cast<std::size_t>(item.bytes));
    frames = 0;
    // Each read returns one frame and sets `more` to 1 while another follows. A clip whose third
    // read leaves `more` at 0 counts 3 frames.
    for (int32_t more = 1; more == 1; ++frames) {
        // `more` is cleared before each read, so a read that does not set it ends the loop.
        more = 0;
        if (Camera().DSC_ReadImage(item.index, image.data(), &more) != 1) return false;
    }
    return true;
}

}  // namespace

int ListCommand(bool json)
{
    CameraSession session;
    if (!session.Start(0, 1)) return kExitCameraError;
    int32_t count = 0;
    if (Camera().DSC_GetPicNum(&count) != 1) return CameraError("the camera did not say how many pictures it holds");
    // The table header is printed only when JSON is off, before the camera is asked about any
    // item.
    if (!json) std::printf("%4s  %-7s  %-7s  %7s  %6s\n", "#", "type", "size", "bytes", "frames");
    nlohmann::json list = nlohmann::json::array();
    std::vector<std::uint8_t> image;
    for (int index = 0; index < count; ++index) {
        StoredItemInfo item;
        if (!DescribeItem(index, item))
            return CameraError("the camera did not describe picture " + std::to_string(index + 1));
        int frames = 0;
        if (!CountFrames(item, image, frames))
            return CameraError("reading clip " + std::to_string(index + 1) + " from the camera failed");
        const char* type = item.clip ? "clip" : "picture";
        if (json) {
            list.push_back({{"number", index + 1},
                            {"type", type},
                            {"width", item.width},
                            {"height", item.height},
                            {"bytes", item.bytes},
                            {"frames", frames}});
        } else {
            std::printf("%4d  %-7s  %-7s  %7d  %6s\n", index + 1, type, SizeText(item).c_str(), item.bytes,
                        item.clip ? std::to_string(frames).c_str() : "-");
        }
    }
    if (json) {
        // The JSON array is printed in one line only after every item was read. An error midway
        // prints none of it.
        std::printf("%s\n", list.dump().c_str());
    } else {
        std::printf("%d stored\n", count);
    }
    return kExitDone;
}

}  // namespace toycam
