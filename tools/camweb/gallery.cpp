// Stored pictures through the camera API library, with the live view paused meanwhile.
#include "gallery.h"

#include "camera_library.h"
#include "stored_items.h"

namespace camweb {
namespace {

// How long Start waits for the live view to report that it is paused.
constexpr std::chrono::seconds kPauseWait{10};
// The camera's picture memory is small; this only guards against a camera that reports nonsense.
constexpr std::size_t kMostBytes = 256u << 20;
// The most frames one clip may have before the job gives up.
constexpr int kMostClipFrames = 10000;

}  // namespace

// The live stream paused and the camera in still-camera mode for one gallery job; all undone at
// the end. The library's messages are collected for the reply.
class StillCameraSession {
public:
    // Clears the previous job's messages and sends the library's messages into this Gallery for
    // the whole session.
    explicit StillCameraSession(Gallery& gallery) : gallery_(gallery)
    {
        {
            std::lock_guard lock(gallery_.listMutex_);
            gallery_.messages_.clear();
        }
        toycam::Camera().SetMessageSink(&StillCameraSession::Sink, &gallery_);
    }
    // Undoes Start in reverse: closes the camera once Init was attempted, detaches the message
    // sink, then resumes the live view once a pause was asked for.
    ~StillCameraSession()
    {
        if (opened_) toycam::Camera().Close();
        toycam::Camera().SetMessageSink(nullptr, nullptr);
        if (paused_) gallery_.live_.Resume();
    }
    StillCameraSession(const StillCameraSession&) = delete;
    StillCameraSession& operator=(const StillCameraSession&) = delete;

    bool Start(std::string& why)
    {
        // Set before Pause: Pause raises the pause count even when its wait times out, so the
        // destructor must Resume in every case.
        paused_ = true;
        if (!gallery_.live_.Pause(kPauseWait)) return Fail("the live view did not stop in time", why);
        // Set before Init, so Close runs on every path from here on, including a failed Init or
        // Open.
        opened_ = true;
        if (toycam::Camera().Init() != 1) return Fail("the camera's still-image device did not open", why);
        if (toycam::Camera().Open(0) != 1) return Fail("the camera refused to set up", why);
        int32_t first = 0, second = 0;
        if (toycam::Camera().DualMode(1, &first, &second) != 1)
            return Fail("the camera did not switch to still-camera mode", why);
        return true;
    }
    // Appends the library's messages in brackets when there are any; always returns false, so
    // callers can return its result directly.
    bool Fail(const std::string& what, std::string& why)
    {
        std::lock_guard lock(gallery_.listMutex_);
        why = what + (gallery_.messages_.empty() ? "" : " (" + gallery_.messages_ + ")");
        return false;
    }

private:
    // Passed to the library as a plain function with the Gallery as its context; a null text is
    // recorded as an empty message.
    static void Sink(void* context, const char*, const char* text, uint32_t)
    {
        static_cast<Gallery*>(context)->Message(text != nullptr ? text : "");
    }

    Gallery& gallery_;
    bool paused_ = false;
    bool opened_ = false;
};

void Gallery::Message(const std::string& text)
{
    std::lock_guard lock(listMutex_);
    if (!messages_.empty()) messages_ += "; ";
    messages_ += text;
}

bool Gallery::Refresh(std::string& why)
{
    if (!libraryError_.empty()) {
        why = libraryError_;
        return false;
    }
    // One camera job at a time; the session is declared after the lock, so it closes the camera
    // and resumes the live view before the lock is released.
    std::lock_guard camera(cameraMutex_);
    StillCameraSession session(*this);
    if (!session.Start(why)) return false;
    int32_t count = 0;
    if (toycam::Camera().DSC_GetPicNum(&count) != 1 || count < 0)
        return session.Fail("the camera did not say how many pictures it holds", why);
    // A new list is filled and swapped in only once every item has been read, so a failed Refresh
    // leaves the previous list in place.
    auto pictures = std::make_shared<PictureList>();
    std::size_t bytes = 0;
    for (int index = 0; index < count; ++index) {
        toycam::StoredItemInfo info;
        if (!toycam::DescribeItem(index, info))
            return session.Fail("the camera did not describe picture " + std::to_string(index + 1), why);
        StoredPicture picture{index + 1, info.clip, info.width, info.height, {}};
        int32_t more = 1;
        // For a clip, DSC_ReadImage sets `more` to 1 while further frames follow; a still passes
        // null, so `more` stays 0 and the loop runs once.
        while (more == 1) {
            bytes += static_cast<std::size_t>(info.bytes);
            // Checked before each read: a running total above kMostBytes across all items, or a
            // clip already at kMostClipFrames frames, ends the job.
            if (bytes > kMostBytes || picture.frames.size() >= kMostClipFrames)
                return session.Fail("the camera's pictures are larger than camweb holds", why);
            more = 0;
            std::vector<std::uint8_t> frame(static_cast<std::size_t>(info.bytes));
            if (toycam::Camera().DSC_ReadImage(index, frame.data(), info.clip ? &more : nullptr) != 1)
                return session.Fail("reading picture " + std::to_string(index + 1) + " failed", why);
            picture.frames.push_back(std::move(frame));
        }
        pictures->push_back(std::move(picture));
    }
    // The list lock is held only for the swap; readers that already hold the old list keep it
    // alive through their shared_ptr.
    std::lock_guard lock(listMutex_);
    pictures_ = std::move(pictures);
    return true;
}

bool Gallery::EraseAll(std::string& why)
{
    if (!libraryError_.empty()) {
        why = libraryError_;
        return false;
    }
    std::lock_guard camera(cameraMutex_);
    StillCameraSession session(*this);
    if (!session.Start(why)) return false;
    if (toycam::Camera().DSC_EraseAll() != 1) return session.Fail("the camera did not erase its pictures", why);
    std::lock_guard lock(listMutex_);
    // A fresh empty list replaces the old one, so readers still holding the old list are
    // unaffected.
    pictures_ = std::make_shared<PictureList>();
    return true;
}

std::shared_ptr<const PictureList> Gallery::Pictures() const
{
    std::lock_guard lock(listMutex_);
    return pictures_;
}

}  // namespace camweb
