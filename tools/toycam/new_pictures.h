// `toycam get --new`: which stored items were fetched before from this camera, kept in the
// record of fetched items and brought up to date after every file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fetch_record.h"
#include "stored_items.h"

namespace toycam {

// Used on the main thread only.
class NewPictures {
public:
    // Reads one stored item (0-based index) for its digest; false when the camera fails.
    using DigestReader = std::function<bool(int index, std::uint64_t& digest)>;

    // Loads the record at `path` and checks it against every item the camera holds (`items`,
    // index order). When the camera has been erased or refilled since, or the record is
    // damaged, everything counts as new (said on standard error). False with `why` when the
    // camera fails.
    bool Open(const std::string& path, const std::vector<StoredItemInfo>& items, const DigestReader& readDigest,
              std::string& why);
    bool FetchedBefore(int index) const;
    // Whether the last run was writing this item to `file` when it ended without naming it: the
    // item's other files found there (a clip's frames) are that run's, not the user's.
    bool Unfinished(int index, const std::string& file) const;
    // Before the item's last file gets its name: noted as being written to `file`.
    bool Pending(const StoredItemInfo& item, std::uint64_t digest, const std::string& file, std::string& why);
    // Once its last file has its name: noted as fetched.
    bool Finished(int index, std::string& why);
    // When its files could not be written: not noted at all.
    bool Abandoned(int index, std::string& why);

private:
    FetchedItem* Find(int number);

    std::string path_;
    std::vector<FetchedItem> items_;
    std::vector<FetchedItem> unfinished_;  // the last run's items being written, never named
};

}  // namespace toycam
