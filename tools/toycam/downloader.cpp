// Stored items from the camera into files.
#include "downloader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <xxhash.h>

#include "camera_library.h"
#include "file_names.h"
#include "free_space.h"
#include "interrupt.h"
#include "output_file.h"
#include "y4m_writer.h"

namespace toycam {
namespace {

// The camera takes a clip's frames a tenth of a second apart.
constexpr std::uint32_t kClipFramesPerSecond = 10;

}  // namespace

// Clears `data` first, so a failed read leaves only the frames read so far. The digest is chained:
// each frame's hash is seeded with the one before, starting from 0, so the same frames in another
// order give another value.
Outcome ReadItem(const StoredItemInfo& item, FetchedData& data)
{
    data.frames.clear();
    data.digest = 0;
    // Describing the item selects it for reading (and starts a clip at its first frame); the
    // camera must still say the same of it.
    StoredItemInfo now;
    // The item must still have the size and kind it was listed with; otherwise it is treated as a
    // camera failure.
    if (!DescribeItem(item.index, now) || now.bytes != item.bytes || now.clip != item.clip)
        return Outcome::CameraFailed;
    // For a picture a null pointer is passed, `more` stays 0 and the loop runs once; for a clip
    // the library sets it to 1 while frames remain.
    int32_t more = item.clip ? 1 : 0;
    do {
        // Each frame gets a buffer of item.bytes, the size the listing reported.
        std::vector<std::uint8_t>& frame = data.frames.emplace_back(static_cast<std::size_t>(item.bytes));
        more = 0;
        if (Camera().DSC_ReadImage(item.index, frame.data(), item.clip ? &more : nullptr) != 1)
            return Outcome::CameraFailed;
        // Checked after every frame, so an interrupt during a long clip ends the read at the next
        // frame.
        if (Interrupted()) return Outcome::Interrupted;
        data.digest = XXH3_64bits_withSeed(frame.data(), frame.size(), data.digest);
    } while (more == 1);
    return Outcome::Written;
}

StoredItemInfo Downloader::Written(const StoredItemInfo& item) const
{
    // A width of 0 means no size was asked; an unreachable size also keeps the item as it is.
    if (size_.width == 0 || !CanEnlarge(Camera(), {item.width, item.height}, size_)) return item;
    StoredItemInfo written = item;
    written.width = size_.width;
    written.height = size_.height;
    // Three bytes a pixel: 1280x960 gives 3686400.
    written.bytes = size_.width * size_.height * 3;
    return written;
}

void Downloader::NoteKeptSize(const StoredItemInfo& item, const StoredItemInfo& written)
{
    // Says nothing when no size was asked or when Written did reach it.
    if (size_.width == 0 || written.width == size_.width) return;
    // Items are numbered from 1 in messages, one more than item.index.
    progress_.Note("picture " + std::to_string(item.index + 1) + " is " + SizeText(item) +
                   ", which the enlargers do not take to " + std::to_string(size_.width) + "x" +
                   std::to_string(size_.height) + ": kept at its size");
}

bool Downloader::Kept(const StoredItemInfo& item, const std::string& name) const
{
    // --force-overwrite wins over --skip-existing, so with both set no file is kept.
    return options_.skipExisting && !options_.forceOverwrite && PathExists(FinalPath(item, name));
}

std::string FinalName(const StoredItemInfo& item, const std::string& name)
{
    return item.clip ? ClipVideoFileName(name) : name;
}

std::string Downloader::FinalPath(const StoredItemInfo& item, const std::string& name) const
{
    return options_.folder + "/" + FinalName(item, name);
}

Outcome Downloader::CheckExisting(const StoredItemInfo& item, const std::string& name)
{
    const std::string path = FinalPath(item, name);
    // Tried in order: a missing file or --force-overwrite fetches, an existing file with
    // --skip-existing skips, and anything else is refused with a note.
    if (!PathExists(path) || options_.forceOverwrite) return Outcome::Written;
    if (options_.skipExisting) return Outcome::Skipped;
    progress_.Note(path + " exists (use --skip-existing or --force-overwrite)");
    return Outcome::Refused;
}

Outcome Downloader::Write(const StoredItemInfo& item, const StoredItemInfo& written, FetchedData& data,
                          const std::string& name, bool replaceLeftovers, std::uint64_t& bytes)
{
    if (item.clip) return WriteClip(item, written, data, name, replaceLeftovers, bytes);
    // A picture is its one frame, enlarged in place when `written` differs from the item.
    return Save(FinalPath(item, name), options_.format, written, Enlarged(item, written, data.frames[0]),
                options_.forceOverwrite, bytes);
}

// Frames as numbered PNG files, then the whole clip as a y4m; the y4m is named last, so an
// existing y4m means the clip is complete.
Outcome Downloader::WriteClip(const StoredItemInfo& item, const StoredItemInfo& written, FetchedData& data,
                              const std::string& name, bool replaceLeftovers, std::uint64_t& bytes)
{
    const std::string videoPath = FinalPath(item, name);
    // Now that the frames are counted, the whole clip must fit before its first file is written.
    std::uint64_t free = 0;
    // The bound is for the enlarged size and the counted frames; when FreeBytes cannot tell the
    // free space, no check is made.
    const std::uint64_t needed = ClipFilesBound(written.width, written.height, static_cast<int>(data.frames.size()));
    if (FreeBytes(options_.folder, free) && free < needed)
        return Report("clip " + std::to_string(item.index + 1) + " needs up to " + ByteText(needed) + ", but " +
                          options_.folder + " has " + ByteText(free) + " free",
                      ENOSPC);
    OutputFile video(videoPath);
    if (!video.ok()) return Report(video.error(), video.errorNumber());
    camcap::Y4mWriter y4m(video.file(), written.width, written.height, kClipFramesPerSecond, 1);
    // Frame files kept by --skip-existing are not listed, so a failure never removes them.
    std::vector<std::string> made;  // this run's frame files, removed again if the clip fails
    auto fail = [&](Outcome outcome) {
        for (const std::string& path : made) unlink(path.c_str());
        progress_.Note("clip " + std::to_string(item.index + 1) + " is not complete: its frames are removed");
        return outcome;
    };
    std::uint64_t clipBytes = 0;
    for (std::size_t frame = 0; frame < data.frames.size(); ++frame) {
        // Cleared so that a failure which leaves errno untouched is reported as EIO.
        errno = 0;
        const std::vector<std::uint8_t>& image = Enlarged(item, written, data.frames[frame]);
        const std::string framePath = options_.folder + "/" + ClipFrameFileName(name, static_cast<int>(frame));
        const bool overwrite = options_.forceOverwrite || replaceLeftovers;
        // A frame file is written unless --skip-existing finds one already there; a kept file's
        // frame still goes into the y4m from the camera's data.
        if (overwrite || !(options_.skipExisting && PathExists(framePath))) {
            // Without --skip-existing, an existing frame file that may not be replaced fails the
            // whole clip.
            if (!overwrite && PathExists(framePath)) return fail(Report(framePath + " exists"));
            const Outcome saved = Save(framePath, PictureFormat::Png, written, image, overwrite, clipBytes);
            if (saved != Outcome::Written) return fail(saved);
            made.push_back(framePath);
        }
        if (!y4m.WriteFrame(image)) {
            const int error = errno != 0 ? errno : EIO;
            return fail(Report("cannot write " + videoPath + ": " + WriteErrorText(error), error));
        }
    }
    // The y4m is committed only after every frame went into it.
    if (!video.Commit(options_.forceOverwrite)) return fail(Report(video.error(), video.errorNumber()));
    // Counts picture bytes, not file sizes: each PNG Save adds written.bytes, and each y4m frame
    // adds written.bytes again.
    bytes += clipBytes + static_cast<std::uint64_t>(y4m.framesWritten()) * written.bytes;
    return Outcome::Written;
}

const std::vector<std::uint8_t>& Downloader::Enlarged(const StoredItemInfo& item, const StoredItemInfo& written,
                                                      std::vector<std::uint8_t>& frame)
{
    // Widths alone decide, because every enlarger changes the width; the frame in `data` is
    // replaced by its enlarged form.
    if (written.width != item.width)
        Enlarge(Camera(), frame, {item.width, item.height}, {written.width, written.height});
    return frame;
}

Outcome Downloader::Save(const std::string& path, PictureFormat format, const StoredItemInfo& written,
                         const std::vector<std::uint8_t>& image, bool overwrite, std::uint64_t& bytes)
{
    OutputFile out(path);
    if (!out.ok()) return Report(out.error(), out.errorNumber());
    errno = 0;
    if (!WritePicture(out.file(), format, written.width, written.height, image)) {
        // errno counts only when the stream's error flag is set; otherwise the error is EIO.
        const int error = std::ferror(out.file()) && errno != 0 ? errno : EIO;
        return Report("cannot write " + path + ": " + WriteErrorText(error), error);
    }
    if (!out.Commit(overwrite)) return Report(out.error(), out.errorNumber());
    bytes += static_cast<std::uint64_t>(written.bytes);
    return Outcome::Written;
}

Outcome Downloader::Report(const std::string& what, int error)
{
    progress_.Note(what);
    // Both out-of-space and out-of-quota count as a full disk, so a run can tell them from other
    // write failures.
    return error == ENOSPC || error == EDQUOT ? Outcome::DiskFull : Outcome::Failed;
}

}  // namespace toycam
