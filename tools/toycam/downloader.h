// Stored items read from the camera and written into files for `toycam get`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "enlarge.h"
#include "progress.h"
#include "stored_items.h"

namespace toycam {

// One stored item as the library decodes it: one frame for a picture, every frame of a clip.
struct FetchedData {
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint64_t digest = 0;  // of the frames in order; the same item always gives the same value
};

enum class Outcome { Written, Skipped, Refused, Failed, DiskFull, CameraFailed, Interrupted };

// Selects the item and reads every frame of it: Written, CameraFailed or Interrupted.
Outcome ReadItem(const StoredItemInfo& item, FetchedData& data);
// The name of the file a download of the item named `name` gives its name last (a clip's y4m).
std::string FinalName(const StoredItemInfo& item, const std::string& name);

// Messages go through the progress display. Used on the main thread only.
class Downloader {
public:
    Downloader(const GetOptions& options, PictureSize size, Progress& progress)
        : options_(options), size_(size), progress_(progress)
    {}

    // The item as it is written: at the asked size when the enlargers reach it, else at its own.
    StoredItemInfo Written(const StoredItemInfo& item) const;
    // Says so when the item is written at its own size although another was asked for.
    void NoteKeptSize(const StoredItemInfo& item, const StoredItemInfo& written);
    // Whether --skip-existing keeps the item's file as it is.
    bool Kept(const StoredItemInfo& item, const std::string& name) const;
    // Written when the item may be fetched, Skipped (--skip-existing) or Refused (said why).
    Outcome CheckExisting(const StoredItemInfo& item, const std::string& name);
    // Writes the item's files (`written` from Written()); adds the bytes written to `bytes`.
    // A clip's frames are removed again when its files cannot all be written. With
    // `replaceLeftovers` a clip's frame files that exist are an unfinished run's and replaced.
    Outcome Write(const StoredItemInfo& item, const StoredItemInfo& written, FetchedData& data, const std::string& name,
                  bool replaceLeftovers, std::uint64_t& bytes);

private:
    Outcome WriteClip(const StoredItemInfo& item, const StoredItemInfo& written, FetchedData& data,
                      const std::string& name, bool replaceLeftovers, std::uint64_t& bytes);
    Outcome Save(const std::string& path, PictureFormat format, const StoredItemInfo& written,
                 const std::vector<std::uint8_t>& image, bool overwrite, std::uint64_t& bytes);
    const std::vector<std::uint8_t>& Enlarged(const StoredItemInfo& item, const StoredItemInfo& written,
                                              std::vector<std::uint8_t>& frame);
    // Says what failed; Outcome::DiskFull when the disk is full, else Failed.
    Outcome Report(const std::string& what, int error = 0);
    std::string FinalPath(const StoredItemInfo& item, const std::string& name) const;

    const GetOptions& options_;
    const PictureSize size_;  // 0 x 0: every picture at its own size
    Progress& progress_;
};

}  // namespace toycam
