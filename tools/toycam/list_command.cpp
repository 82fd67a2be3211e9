// `toycam list`: the stored pictures and clips.
#include <cstdio>
#include <vector>

#include "camera_session.h"
#include "commands.h"
#include "stored_items.h"
#include "camera_library.h"

namespace toycam {

int ListCommand()
{
    CameraSession session;
    if (!session.Start(0, 1)) return kExitCameraError;
    int32_t count = 0;
    if (Camera().DSC_GetPicNum(&count) != 1) return CameraError("the camera did not say how many pictures it holds");
    std::printf("%4s  %-7s  %-7s  %7s  %6s\n", "#", "type", "size", "bytes", "frames");
    std::vector<std::uint8_t> image;
    for (int index = 0; index < count; ++index) {
        StoredItemInfo item;
        if (!DescribeItem(index, item))
            return CameraError("the camera did not describe picture " + std::to_string(index + 1));
        std::string frames = "-";
        if (item.clip) {
            // Only reading a clip tells how many frames it holds.
            image.resize(static_cast<std::size_t>(item.bytes));
            int n = 0;
            for (int32_t more = 1; more == 1; ++n) {
                more = 0;
                if (Camera().DSC_ReadImage(index, image.data(), &more) != 1)
                    return CameraError("reading clip " + std::to_string(index + 1) + " from the camera failed");
            }
            frames = std::to_string(n);
        }
        std::printf("%4d  %-7s  %-7s  %7d  %6s\n", index + 1, item.clip ? "clip" : "picture", SizeText(item).c_str(),
                    item.bytes, frames.c_str());
    }
    std::printf("%d stored\n", count);
    return kExitDone;
}

}  // namespace toycam
