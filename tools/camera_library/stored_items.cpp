// What the camera says about one stored item.
#include "stored_items.h"

#include "camera_library.h"

namespace toycam {

bool DescribeItem(int index, StoredItemInfo& info)
{
    int32_t bytes = 0, clip = 0;
    // Any result other than 1 counts as the camera not answering, and `info` is left unfilled.
    if (Camera().DSC_GetPicInfo(index, &bytes, &clip) != 1) return false;
    info.index = index;
    info.bytes = bytes;
    info.clip = clip != 0;
    // The byte count is read as 3 bytes per pixel: 230400 = 320*240*3 gives 320x240, and any other
    // size is refused.
    switch (bytes) {
    case 640 * 480 * 3: info.width = 640, info.height = 480; break;
    case 320 * 240 * 3: info.width = 320, info.height = 240; break;
    case 160 * 120 * 3: info.width = 160, info.height = 120; break;
    default: return false;
    }
    return true;
}

std::string SizeText(const StoredItemInfo& info)
{
    return std::to_string(info.width) + "x" + std::to_string(info.height);
}

}  // namespace toycam
