// The camera's stored pictures and clips, read through the camera API library into memory, so
// that thumbnails and downloads need the camera no more. The live view is paused while the
// library has the camera in still-camera mode, and resumed afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live_source.h"

namespace camweb {

struct StoredPicture {
    int number = 0;  // 1-based, as people count
    bool clip = false;
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> frames;  // BGR, bottom row first; one for a picture
};

using PictureList = std::vector<StoredPicture>;

// Thread-safe: one camera job at a time under `cameraMutex_`; the list under `listMutex_`.
class Gallery {
public:
    // `libraryError` is why the camera library could not be loaded (empty when it is loaded).
    Gallery(LiveSource& live, std::string libraryError) : live_(live), libraryError_(std::move(libraryError)) {}

    // Reads every stored item from the camera; false with `why` when the camera did not answer.
    bool Refresh(std::string& why);
    // Erases every stored item; the list is then empty.
    bool EraseAll(std::string& why);
    // The items as last read (empty before the first Refresh).
    std::shared_ptr<const PictureList> Pictures() const;

private:
    friend class StillCameraSession;
    void Message(const std::string& text);

    LiveSource& live_;
    const std::string libraryError_;
    std::mutex cameraMutex_;
    mutable std::mutex listMutex_;
    std::shared_ptr<const PictureList> pictures_ = std::make_shared<PictureList>();
    std::string messages_;  // the library's messages during the current job, under `listMutex_`
};

}  // namespace camweb
