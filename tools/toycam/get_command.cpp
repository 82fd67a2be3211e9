// `toycam get`: downloads stored pictures and clips into files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "camera_session.h"
#include "commands.h"
#include "enlarge.h"
#include "interrupt.h"
#include "output_file.h"
#include "progress.h"
#include "stored_items.h"
#include "y4m_writer.h"
#include "camera_library.h"

namespace toycam {
namespace {

// The camera takes a clip's frames a tenth of a second apart.
constexpr std::uint32_t kClipFramesPerSecond = 10;
constexpr int kExitInterrupted = 130;

bool Exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

enum class Outcome { Written, Skipped, Refused, Failed, CameraFailed, Interrupted };

class Downloader {
public:
    Downloader(const GetOptions& options, PictureSize size) : options_(options), size_(size) {}

    Outcome Picture(const StoredItemInfo& item, const std::string& name, std::uint64_t& bytes)
    {
        const std::string path = options_.folder + "/" + name;
        if (const Outcome early = CheckExisting(path); early != Outcome::Written) return early;
        image_.resize(static_cast<std::size_t>(item.bytes));
        if (Camera().DSC_ReadImage(item.index, image_.data(), nullptr) != 1) return Outcome::CameraFailed;
        if (Interrupted()) return Outcome::Interrupted;
        const StoredItemInfo written = Written(item);
        EnlargeImage(item, written);
        return Save(path, options_.format, written, bytes);
    }

    // Frames as numbered PNG files, then the whole clip as a y4m; the y4m is named last, so an
    // existing y4m means the clip is complete.
    Outcome Clip(const StoredItemInfo& item, const std::string& name, std::uint64_t& bytes)
    {
        const std::string videoPath = options_.folder + "/" + ClipVideoFileName(name);
        if (const Outcome early = CheckExisting(videoPath); early != Outcome::Written) return early;
        OutputFile video(videoPath);
        if (!video.ok()) return Report(video.error());
        const StoredItemInfo written = Written(item);
        camcap::Y4mWriter y4m(video.file(), written.width, written.height, kClipFramesPerSecond, 1);
        int32_t more = 1;
        for (int frame = 0; more == 1; ++frame) {
            more = 0;
            image_.resize(static_cast<std::size_t>(item.bytes));
            if (Camera().DSC_ReadImage(item.index, image_.data(), &more) != 1) return Outcome::CameraFailed;
            if (Interrupted()) return Outcome::Interrupted;
            EnlargeImage(item, written);
            const std::string framePath = options_.folder + "/" + ClipFrameFileName(name, frame);
            if (!(options_.skipExisting && Exists(framePath))) {
                if (!options_.forceOverwrite && Exists(framePath)) return Report(framePath + " exists");
                if (const Outcome saved = Save(framePath, PictureFormat::Png, written, bytes);
                    saved != Outcome::Written)
                    return saved;
            }
            if (!y4m.WriteFrame(image_)) return Report("cannot write " + videoPath);
        }
        if (!video.Commit(options_.forceOverwrite)) return Report(video.error());
        bytes += static_cast<std::uint64_t>(y4m.framesWritten()) * written.bytes;
        return Outcome::Written;
    }

private:
    // The item as it is written: at the asked size when the enlargers reach it, else (with a
    // note) at its own size.
    StoredItemInfo Written(const StoredItemInfo& item) const
    {
        if (size_.width == 0) return item;
        if (!CanEnlarge(Camera(), {item.width, item.height}, size_)) {
            std::fprintf(stderr,
                         "toycam: picture %d is %dx%d, which the enlargers do not take to %dx%d: kept at its size\n",
                         item.index + 1, item.width, item.height, size_.width, size_.height);
            return item;
        }
        StoredItemInfo written = item;
        written.width = size_.width;
        written.height = size_.height;
        written.bytes = size_.width * size_.height * 3;
        return written;
    }

    void EnlargeImage(const StoredItemInfo& item, const StoredItemInfo& written)
    {
        if (written.width != item.width)
            Enlarge(Camera(), image_, {item.width, item.height}, {written.width, written.height});
    }

    Outcome CheckExisting(const std::string& path)
    {
        if (!Exists(path) || options_.forceOverwrite) return Outcome::Written;
        if (options_.skipExisting) return Outcome::Skipped;
        std::fprintf(stderr, "toycam: %s exists (use --skip-existing or --force-overwrite)\n", path.c_str());
        return Outcome::Refused;
    }

    Outcome Save(const std::string& path, PictureFormat format, const StoredItemInfo& item, std::uint64_t& bytes)
    {
        OutputFile out(path);
        if (!out.ok()) return Report(out.error());
        if (!WritePicture(out.file(), format, item.width, item.height, image_)) return Report("cannot write " + path);
        if (!out.Commit(options_.forceOverwrite)) return Report(out.error());
        bytes += static_cast<std::uint64_t>(item.bytes);
        return Outcome::Written;
    }

    Outcome Report(const std::string& what)
    {
        std::fprintf(stderr, "toycam: %s\n", what.c_str());
        return Outcome::Failed;
    }

    const GetOptions& options_;
    const PictureSize size_;  // 0 x 0: every picture at its own size
    std::vector<std::uint8_t> image_;
};

}  // namespace

int GetCommand(const GetOptions& options)
{
    std::string why;
    if (!ValidPattern(options.pattern, why)) {
        std::fprintf(stderr, "toycam: %s\n", why.c_str());
        return kExitUsage;
    }
    int only = -1;
    if (options.which != "all") {
        try {
            std::size_t used = 0;
            only = std::stoi(options.which, &used) - 1;
            if (used != options.which.size() || only < 0) throw std::invalid_argument(options.which);
        } catch (const std::exception&) {
            std::fprintf(stderr, "toycam: get takes a picture number (1, 2, ...) or \"all\"\n");
            return kExitUsage;
        }
    }
    PictureSize size;
    if (!options.size.empty()) {
        if (!ParseEnlargedSize(options.size, size)) {
            std::fprintf(stderr, "toycam: --size takes 1280x960, 800x600 or 640x480\n");
            return kExitUsage;
        }
        if (!CanEnlarge(Camera(), {640, 480}, size)) {
            std::fprintf(stderr, "toycam: libzvqm%d has no enlarger to %s\n", Camera().build, options.size.c_str());
            return kExitUsage;
        }
    }
    struct stat folder {};
    if (stat(options.folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        std::fprintf(stderr, "toycam: %s is not a folder\n", options.folder.c_str());
        return kExitUsage;
    }
    CatchInterrupts();
    CameraSession session;
    if (!session.Start(0, 1)) return kExitCameraError;
    int32_t count = 0;
    if (Camera().DSC_GetPicNum(&count) != 1) return CameraError("the camera did not say how many pictures it holds");
    if (only >= count) return CameraError("the camera holds " + std::to_string(count) + " pictures");
    const int first = only >= 0 ? only : 0;
    const int last = only >= 0 ? only : count - 1;

    Progress progress(last - first + 1, isatty(STDERR_FILENO) != 0);
    Downloader downloader(options, size);
    const std::string extension = options.format == PictureFormat::Bmp ? "bmp" : "png";
    int failures = 0;
    for (int index = first; index <= last; ++index) {
        if (Interrupted()) break;
        StoredItemInfo item;
        if (!DescribeItem(index, item))
            return CameraError("the camera did not describe picture " + std::to_string(index + 1));
        const std::string name = PictureFileName(options.pattern, index, extension);
        std::uint64_t bytes = 0;
        const Outcome outcome = item.clip ? downloader.Clip(item, name, bytes) : downloader.Picture(item, name, bytes);
        switch (outcome) {
        case Outcome::Written: progress.Step(index - first + 1, name, bytes); break;
        case Outcome::Skipped: progress.Step(index - first + 1, name + " (kept)", 0); break;
        case Outcome::Refused:
        case Outcome::Failed: ++failures; break;
        case Outcome::CameraFailed:
            progress.Finish();
            return CameraError("reading picture " + std::to_string(index + 1) + " from the camera failed");
        case Outcome::Interrupted: break;
        }
    }
    progress.Finish();
    if (Interrupted()) {
        std::fprintf(stderr, "toycam: interrupted; finished files are kept, nothing half-written is left\n");
        return kExitInterrupted;
    }
    return failures == 0 ? kExitDone : kExitCameraError;
}

}  // namespace toycam
