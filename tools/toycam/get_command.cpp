// `toycam get`: downloads stored pictures and clips into files, or one picture to standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "camera_library.h"
#include "camera_session.h"
#include "commands.h"
#include "downloader.h"
#include "free_space.h"
#include "interrupt.h"
#include "new_pictures.h"
#include "output_file.h"
#include "selection.h"
#include "user/host_directory.h"

namespace toycam {
namespace {

// 130 is the shell convention of 128 plus SIGINT's number, 2, and matches main's help text.
constexpr int kExitInterrupted = 130;

int Usage(const std::string& what)
{
    std::fprintf(stderr, "toycam: %s\n", what.c_str());
    return kExitUsage;
}

std::string Extension(PictureFormat format)
{
    return format == PictureFormat::Bmp ? "bmp" : "png";
}

NameFields Fields(const StoredItemInfo& written)
{
    return {written.index, written.clip, written.width, written.height};
}

// The options that need no camera; kExitDone when they are sound.
int CheckOptions(const GetOptions& options, std::vector<Span>& spans, PictureSize& size)
{
    std::string why;
    // --new alone selects everything, because an empty `which` is parsed as "all".
    if (options.which.empty() && !options.fetchNew) return Usage("get takes a selection (3, 1-3,7, 5-, all) or --new");
    if (!ParseSelection(options.which.empty() ? "all" : options.which, spans, why)) return Usage(why);
    if (!options.toStdout && !ValidPattern(options.pattern, why)) return Usage(why);
    if (!options.size.empty()) {
        if (!ParseEnlargedSize(options.size, size)) return Usage("--size takes 1280x960, 800x600 or 640x480");
        // The check covers enlarging the camera's 640x480 pictures with the enlargers of the
        // library build that was loaded.
        if (!CanEnlarge(Camera(), {640, 480}, size))
            return Usage("libzvqm" + std::to_string(Camera().build) + " has no enlarger to " + options.size);
    }
    if (options.toStdout) {
        // Picture bytes are never sent to a terminal.
        if (isatty(STDOUT_FILENO)) return Usage("standard output is a terminal: send the picture to a file or program");
        return kExitDone;
    }
    struct stat folder {};
    if (stat(options.folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return Usage(options.folder + " is not a folder");
    // Before anything is fetched: a folder that takes no files would waste the whole download.
    OutputFile probe(options.folder + "/toycam-probe");
    // Creating a probe file in the folder before the camera is opened shows early whether the
    // folder accepts files.
    if (!probe.ok()) return CameraError(probe.error());
    return kExitDone;
}

int ToStdout(const GetOptions& options, const std::vector<StoredItemInfo>& items, const std::vector<int>& selected,
             PictureSize size)
{
    // Exactly one selected item is accepted, and it must be a picture.
    if (selected.size() != 1 || items[selected[0]].clip)
        return Usage("--stdout takes the number of one picture (a clip's frames need files)");
    Progress progress(1, false);
    Downloader downloader(options, size, progress);
    const StoredItemInfo& item = items[selected[0]];
    const StoredItemInfo written = downloader.Written(item);
    downloader.NoteKeptSize(item, written);
    FetchedData data;
    switch (ReadItem(item, data)) {
    case Outcome::Written: break;
    case Outcome::Interrupted: return kExitInterrupted;
    default: return CameraError("reading picture " + std::to_string(item.index + 1) + " from the camera failed");
    }
    // The picture is enlarged only when the size to write differs from the stored size, compared
    // by width.
    if (written.width != item.width)
        Enlarge(Camera(), data.frames[0], {item.width, item.height}, {written.width, written.height});
    // errno is cleared so that a nonzero value after the write comes from the write. Otherwise the
    // message falls back to EIO.
    errno = 0;
    if (!WritePicture(stdout, options.format, written.width, written.height, data.frames[0]) ||
        std::fflush(stdout) != 0)
        return CameraError("cannot write to standard output: " + WriteErrorText(errno != 0 ? errno : EIO));
    return kExitDone;
}

// The items of `selected` to fetch, and whether they fit into the destination.
bool FitsInFolder(const GetOptions& options, Downloader& downloader, const std::vector<StoredItemInfo>& items,
                  const std::vector<int>& selected, const std::vector<StoredItemInfo>& written)
{
    std::uint64_t needed = 0;
    for (std::size_t k = 0; k < selected.size(); ++k) {
        const StoredItemInfo& item = items[selected[k]];
        const std::string name = PictureFileName(options.pattern, Fields(written[k]), Extension(options.format));
        // Items the downloader keeps count as zero bytes.
        if (downloader.Kept(item, name)) continue;
        // A clip's frames are counted only when it is read: here it counts as one.
        needed += item.clip ? ClipFilesBound(written[k].width, written[k].height, 1)
                            : PictureFileBound(options.format, written[k].width, written[k].height);
    }
    std::uint64_t free = 0;
    // When the free space cannot be asked, the download goes ahead. Otherwise the sum must fit;
    // for example, one 640x480 PNG counts 921600 + 480 + 75 + 8192 = 930347 bytes.
    if (!FreeBytes(options.folder, free) || free >= needed) return true;
    std::fprintf(stderr, "toycam: %s has %s free, but the pictures need up to %s: nothing fetched\n",
                 options.folder.c_str(), ByteText(free).c_str(), ByteText(needed).c_str());
    return false;
}

// --new: opens the record of this camera and takes what was fetched before out of `selected`.
int LeaveFetched(NewPictures& record, const std::vector<StoredItemInfo>& items, std::vector<int>& selected)
{
    // Per camera: the directory of the host this run reaches (main chose it).
    std::string unclear;
    const std::string path = RecordPath(devproto::HostDirectory({}, {}, unclear));
    if (path.empty()) return CameraError("neither $XDG_STATE_HOME nor $HOME tells where to keep what was fetched");
    // Lets the record read an item from the camera when it needs that item's digest. Any outcome
    // other than Written counts as a failed read.
    const auto readDigest = [&](int index, std::uint64_t& digest) {
        FetchedData data;
        if (ReadItem(items[index], data) != Outcome::Written) return false;
        digest = data.digest;
        return true;
    };
    if (std::string why; !record.Open(path, items, readDigest, why)) return CameraError(why);
    // Drops every index the record reports as fetched before. The rest keep their order.
    std::erase_if(selected, [&](int index) { return record.FetchedBefore(index); });
    return kExitDone;
}

}  // namespace

int GetCommand(const GetOptions& options)
{
    std::vector<Span> spans;
    PictureSize size;
    // Options are checked before any camera session, so usage errors need no camera.
    if (const int exit = CheckOptions(options, spans, size); exit != kExitDone) return exit;
    CatchInterrupts();
    CameraSession session;
    if (!session.Start(0, 1)) return kExitCameraError;
    int32_t count = 0;
    if (Camera().DSC_GetPicNum(&count) != 1) return CameraError("the camera did not say how many pictures it holds");
    std::vector<int> selected;
    if (std::string why; !ResolveSelection(spans, count, selected, why)) return Usage(why);
    // Every stored item is described up front, because `selected` holds indices into `items`.
    std::vector<StoredItemInfo> items(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index)
        if (!DescribeItem(index, items[index]))
            return CameraError("the camera did not describe picture " + std::to_string(index + 1));
    // --stdout needs no record, size check or progress bar.
    if (options.toStdout) return ToStdout(options, items, selected, size);

    NewPictures record;
    if (options.fetchNew) {
        if (const int exit = LeaveFetched(record, items, selected); exit != kExitDone) return exit;
        // Nothing new is not an error: the exit code is 0.
        if (selected.empty()) {
            std::fprintf(stderr, "toycam: nothing new on the camera\n");
            return kExitDone;
        }
    }

    const int total = static_cast<int>(selected.size());
    Progress progress(total, isatty(STDERR_FILENO) != 0);
    Downloader downloader(options, size, progress);
    std::vector<StoredItemInfo> written;
    // `written[k]` belongs to `selected[k]`. FitsInFolder and the loop both rely on this pairing.
    for (int index : selected) written.push_back(downloader.Written(items[index]));
    if (!FitsInFolder(options, downloader, items, selected, written)) return kExitCameraError;

    const std::string extension = Extension(options.format);
    // The folder is made absolute so that paths given to the record do not depend on the working
    // directory.
    const std::filesystem::path folder = std::filesystem::absolute(options.folder);
    int failures = 0;
    // Interrupted() is checked only between items, so the current item runs to its end.
    for (int k = 0; k < total && !Interrupted(); ++k) {
        const StoredItemInfo& item = items[selected[k]];
        const std::string name = PictureFileName(options.pattern, Fields(written[k]), extension);
        std::uint64_t bytes = 0;
        // Only an item whose existing-file check gives Written goes on to be read from the camera.
        Outcome outcome = downloader.CheckExisting(item, name);
        FetchedData data;
        if (outcome == Outcome::Written) {
            downloader.NoteKeptSize(item, written[k]);
            outcome = ReadItem(item, data);
        }
        std::string why;
        const std::string finalPath = folder / FinalName(item, name);
        // Pending is called with the digest and final path before the file is written. If it
        // fails, the run stops with exit 1 before the file is written.
        if (outcome == Outcome::Written && options.fetchNew && !record.Pending(item, data.digest, finalPath, why)) {
            progress.Note(why);
            return kExitCameraError;
        }
        // Whether the record holds this item as unfinished at `finalPath` is passed to Write as
        // `leftovers`.
        const bool leftovers = options.fetchNew && record.Unfinished(item.index, finalPath);
        if (outcome == Outcome::Written) outcome = downloader.Write(item, written[k], data, name, leftovers, bytes);
        // Finished is called only after a successful write. If it fails, the run stops.
        if (options.fetchNew && outcome == Outcome::Written && !record.Finished(item.index, why)) {
            progress.Note(why);
            return kExitCameraError;
        }
        // Failed and disk-full items are reported to the record as abandoned. A failure to do so
        // is only noted and does not stop the run.
        if (options.fetchNew && (outcome == Outcome::Failed || outcome == Outcome::DiskFull) &&
            !record.Abandoned(item.index, why))
            progress.Note(why);
        switch (outcome) {
        case Outcome::Written: progress.Step(k + 1, name, bytes); break;
        case Outcome::Skipped: progress.Step(k + 1, name + " (kept)", 0); break;
        case Outcome::Refused:
        // Refused and failed items do not stop the run. They only make the final exit code 1.
        case Outcome::Failed: ++failures; break;
        // A full disk stops the run at once.
        case Outcome::DiskFull: progress.Finish(); return kExitCameraError;
        case Outcome::CameraFailed:
            progress.Finish();
            return CameraError("reading picture " + std::to_string(item.index + 1) + " from the camera failed");
        // The loop then ends through its Interrupted() check.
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
