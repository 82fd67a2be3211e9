// What `toycam get --new` fetched from a camera before: enough to know each stored item again and
// to notice a camera that was erased or refilled. Kept as a small text file per camera under
// $XDG_STATE_HOME/toycam/ (else ~/.local/state/toycam/), replaced atomically after every file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toycam {

struct FetchedItem {
    int number = 0;  // 1-based, as `toycam list` shows it
    bool clip = false;
    int width = 0;
    int height = 0;
    std::uint64_t digest = 0;  // of the decoded data, every frame of a clip in order
    // A file being written when the record was saved: it was fetched only if `file` (the path
    // of the file a download names last) exists. Empty for a finished item.
    std::string file;

    bool operator==(const FetchedItem&) const = default;
};

// The record's text. Paths are written in hex, so any name fits on its line.
std::string FormatRecord(const std::vector<FetchedItem>& items);
// False for anything but a well-formed record (the bytes are untrusted: a damaged file, or
// one written by someone else); `items` is then empty.
bool ParseRecord(std::string_view text, std::vector<FetchedItem>& items);

// The record of the camera whose driver host serves `hostFolder`; empty when neither
// $XDG_STATE_HOME nor $HOME is set.
std::string RecordPath(const std::string& hostFolder);
// A missing record is an empty one; false with `why` when it cannot be read or is damaged.
bool LoadRecord(const std::string& path, std::vector<FetchedItem>& items, std::string& why);
// Creates the folders as needed; writes a temporary file, syncs it and renames it over the
// record, then syncs the folder. False with `why`; the old record is then left as it was.
bool SaveRecord(const std::string& path, const std::vector<FetchedItem>& items, std::string& why);

}  // namespace toycam
