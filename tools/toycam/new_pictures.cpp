// Fetched-before bookkeeping for `toycam get --new`.
#include "new_pictures.h"

#include <algorithm>
#include <cstdio>

#include "output_file.h"

namespace toycam {
namespace {

bool SameKind(const FetchedItem& fetched, const StoredItemInfo& stored)
{
    return fetched.clip == stored.clip && fetched.width == stored.width && fetched.height == stored.height;
}

}  // namespace

bool NewPictures::Open(const std::string& path, const std::vector<StoredItemInfo>& items,
                       const DigestReader& readDigest, std::string& why)
{
    path_ = path;
    if (std::string damage; !LoadRecord(path, items_, damage))
        std::fprintf(stderr, "toycam: %s: every picture counts as new\n", damage.c_str());
    // A file being written when the last run ended was fetched if it got its name; a number
    // noted twice counts once, as noted last.
    std::vector<FetchedItem> kept;
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if (!it->file.empty() && !PathExists(it->file)) {
            unfinished_.push_back(*it);
            continue;
        }
        if (std::any_of(kept.begin(), kept.end(), [&](const FetchedItem& k) { return k.number == it->number; }))
            continue;
        it->file.clear();
        kept.push_back(*it);
    }
    std::sort(kept.begin(), kept.end(), [](const FetchedItem& a, const FetchedItem& b) { return a.number < b.number; });
    items_ = std::move(kept);
    std::erase_if(unfinished_, [&](const FetchedItem& f) {
        return f.number > static_cast<int>(items.size()) || !SameKind(f, items[f.number - 1]);
    });
    if (items_.empty()) return true;

    // The camera only adds items until it is erased: an item that is gone or of another kind
    // means it was erased since, and an erased camera refilled holds other data at a number
    // fetched before. One item's data tells; a picture reads quickest.
    bool changed = std::any_of(items_.begin(), items_.end(), [&](const FetchedItem& f) {
        return f.number > static_cast<int>(items.size()) || !SameKind(f, items[f.number - 1]);
    });
    if (!changed) {
        const auto probe = std::find_if(items_.begin(), items_.end(), [](const FetchedItem& f) { return !f.clip; });
        const FetchedItem& check = probe != items_.end() ? *probe : items_.front();
        std::uint64_t digest = 0;
        if (!readDigest(check.number - 1, digest)) {
            why = "reading picture " + std::to_string(check.number) + " from the camera failed";
            return false;
        }
        changed = digest != check.digest;
    }
    if (changed) {
        std::fprintf(stderr, "toycam: the camera was erased or refilled since the last download: every picture "
                             "on it counts as new\n");
        items_.clear();
        unfinished_.clear();
    }
    return true;
}

bool NewPictures::Unfinished(int index, const std::string& file) const
{
    return std::any_of(unfinished_.begin(), unfinished_.end(),
                       [&](const FetchedItem& f) { return f.number == index + 1 && f.file == file; });
}

bool NewPictures::FetchedBefore(int index) const
{
    return std::any_of(items_.begin(), items_.end(), [&](const FetchedItem& f) { return f.number == index + 1; });
}

FetchedItem* NewPictures::Find(int number)
{
    const auto it =
        std::find_if(items_.begin(), items_.end(), [&](const FetchedItem& f) { return f.number == number; });
    return it == items_.end() ? nullptr : &*it;
}

bool NewPictures::Pending(const StoredItemInfo& item, std::uint64_t digest, const std::string& file, std::string& why)
{
    FetchedItem* entry = Find(item.index + 1);
    if (entry == nullptr) entry = &items_.emplace_back();
    *entry = {item.index + 1, item.clip, item.width, item.height, digest, file};
    return SaveRecord(path_, items_, why);
}

bool NewPictures::Finished(int index, std::string& why)
{
    FetchedItem* entry = Find(index + 1);
    if (entry == nullptr) return true;
    entry->file.clear();
    return SaveRecord(path_, items_, why);
}

bool NewPictures::Abandoned(int index, std::string& why)
{
    const auto end =
        std::remove_if(items_.begin(), items_.end(), [&](const FetchedItem& f) { return f.number == index + 1; });
    if (end == items_.end()) return true;
    items_.erase(end, items_.end());
    return SaveRecord(path_, items_, why);
}

}  // namespace toycam
