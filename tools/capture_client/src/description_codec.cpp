// Encoding and checked decoding of the stream description sent over the capture socket.
#include "capture_client/description_codec.h"

#include <cstring>
#include <deque>

namespace capture {
namespace {

// Bits of ItemRecord.flags saying which of stepping and defaultValue carry data; decoding rejects
// a record with any other bit set.
constexpr std::uint32_t kHasRange = 0x1;
constexpr std::uint32_t kHasDefault = 0x2;

#pragma pack(push, 1)
// Packed wire record of one property item: id and flags (4 bytes each), the 16-byte stepping and
// the 4-byte default, 28 bytes in all, which the static_assert holds both ends to.
struct ItemRecord {
    std::uint32_t id;
    std::uint32_t flags;
    KSPROPERTY_STEPPING_LONG stepping;
    std::int32_t defaultValue;
};
#pragma pack(pop)
static_assert(sizeof(ItemRecord) == 28);

// Appends the value's raw bytes, so the encoding follows this machine's byte order and struct
// layout; both ends of the socket must share them.
template <typename T>
void Put(std::vector<std::uint8_t>& bytes, const T& value)
{
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Reads from the front of the remaining bytes; false when too few are left.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    template <typename T>
    bool Take(T& value)
    {
        // Fails without consuming anything when fewer than sizeof(T) bytes remain.
        if (bytes_.size() < sizeof value) return false;
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_ = bytes_.subspan(sizeof value);
        return true;
    }
    bool Empty() const { return bytes_.empty(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// Flattens an item's members lists into one record. Lists with no members or a null Members
// pointer are skipped; only a ranges list of stepping size and a LONG values list flagged default
// are taken, and only their first member is copied. A later list of the same kind overwrites an
// earlier one. Items with no Values give flags 0.
ItemRecord RecordOf(const KSPROPERTY_ITEM& item)
{
    ItemRecord record{item.PropertyId, 0, {}, 0};
    if (item.Values == nullptr) return record;
    for (ULONG m = 0; m < item.Values->MembersListCount; ++m) {
        const KSPROPERTY_MEMBERSLIST& list = item.Values->MembersList[m];
        const KSPROPERTY_MEMBERSHEADER& header = list.MembersHeader;
        if (header.MembersCount < 1 || list.Members == nullptr) continue;
        if (header.MembersFlags == KSPROPERTY_MEMBER_RANGES && header.MembersSize == sizeof(KSPROPERTY_STEPPING_LONG)) {
            std::memcpy(&record.stepping, list.Members, sizeof record.stepping);
            record.flags |= kHasRange;
        } else if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES && header.MembersSize == sizeof(LONG) &&
                   (header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) != 0) {
            std::memcpy(&record.defaultValue, list.Members, sizeof record.defaultValue);
            record.flags |= kHasDefault;
        }
    }
    return record;
}

// The received property sets, in containers whose elements never move.
struct CopiedSets {
    std::deque<GUID> guids;
    std::deque<std::vector<KSPROPERTY_ITEM>> items;
    std::deque<KSPROPERTY_VALUES> values;
    std::deque<std::vector<KSPROPERTY_MEMBERSLIST>> lists;
    std::deque<KSPROPERTY_STEPPING_LONG> steppings;
    std::deque<LONG> defaults;
    std::vector<KSPROPERTY_SET> sets;
};

// Rebuilds a driver-style item that points into `copy`; an item with neither range nor default
// keeps Values null.
KSPROPERTY_ITEM ItemOf(const ItemRecord& record, CopiedSets& copy)
{
    KSPROPERTY_ITEM item{};
    item.PropertyId = record.id;
    item.GetSupported = TRUE;
    if ((record.flags & (kHasRange | kHasDefault)) == 0) return item;
    std::vector<KSPROPERTY_MEMBERSLIST>& lists = copy.lists.emplace_back();
    if (record.flags & kHasRange) {
        const KSPROPERTY_STEPPING_LONG& stepping = copy.steppings.emplace_back(record.stepping);
        lists.push_back({{KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, &stepping});
    }
    if (record.flags & kHasDefault) {
        const LONG& value = copy.defaults.emplace_back(record.defaultValue);
        lists.push_back({{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &value});
    }
    // Takes lists.data() only after both pushes, since a later push_back could move the vector's
    // storage.
    item.Values = &copy.values.emplace_back(KSPROPERTY_VALUES{{}, static_cast<ULONG>(lists.size()), lists.data()});
    return item;
}

}  // namespace

// The frame-interval bounds come from ConfigCaps and the default from AvgTimePerFrame; the whole
// range is kept because data intersection sends it back to the driver.
VideoFormat FormatOfRange(const KS_DATARANGE_VIDEO& range)
{
    VideoFormat format;
    format.width = range.VideoInfoHeader.bmiHeader.biWidth;
    format.height = range.VideoInfoHeader.bmiHeader.biHeight;
    format.imageSize = range.VideoInfoHeader.bmiHeader.biSizeImage;
    format.minFrameInterval = range.ConfigCaps.MinFrameInterval;
    format.maxFrameInterval = range.ConfigCaps.MaxFrameInterval;
    format.defaultFrameInterval = range.VideoInfoHeader.AvgTimePerFrame;
    format.range = range;
    return format;
}

// Layout: format count, each range as a raw KS_DATARANGE_VIDEO, set count, then per set its GUID,
// item count and one 28-byte record per item.
std::vector<std::uint8_t> EncodeDescription(const DeviceDescription& description)
{
    std::vector<std::uint8_t> bytes;
    Put(bytes, static_cast<std::uint32_t>(description.formats.size()));
    for (const VideoFormat& format : description.formats) Put(bytes, format.range);
    std::uint32_t sets = 0;
    // Sets with a null GUID are left out of both the count and the loop below, so the count
    // written matches the sets that follow.
    for (ULONG i = 0; i < description.propertySetCount; ++i) sets += description.propertySets[i].Set != nullptr;
    Put(bytes, sets);
    for (ULONG i = 0; i < description.propertySetCount; ++i) {
        const KSPROPERTY_SET& set = description.propertySets[i];
        if (set.Set == nullptr) continue;
        Put(bytes, *set.Set);
        Put(bytes, static_cast<std::uint32_t>(set.PropertiesCount));
        for (ULONG k = 0; k < set.PropertiesCount; ++k) Put(bytes, RecordOf(set.PropertyItem[k]));
    }
    return bytes;
}

// Counts are checked against the limits before anything is read for them, and a short read, an
// unknown flag bit or trailing bytes fails the decode. `description` is assigned only on success,
// so a failed decode leaves it unchanged.
bool DecodeDescription(std::span<const std::uint8_t> bytes, DeviceDescription& description)
{
    Reader reader(bytes);
    std::uint32_t formatCount = 0;
    if (!reader.Take(formatCount) || formatCount > kMaxDescribedFormats) return false;
    DeviceDescription decoded;
    for (std::uint32_t i = 0; i < formatCount; ++i) {
        KS_DATARANGE_VIDEO range{};
        if (!reader.Take(range)) return false;
        decoded.formats.push_back(FormatOfRange(range));
    }
    std::uint32_t setCount = 0;
    if (!reader.Take(setCount) || setCount > kMaxDescribedSets) return false;
    auto copy = std::make_shared<CopiedSets>();
    for (std::uint32_t i = 0; i < setCount; ++i) {
        GUID& guid = copy->guids.emplace_back();
        std::uint32_t itemCount = 0;
        if (!reader.Take(guid) || !reader.Take(itemCount) || itemCount > kMaxDescribedItems) return false;
        std::vector<KSPROPERTY_ITEM>& items = copy->items.emplace_back();
        for (std::uint32_t k = 0; k < itemCount; ++k) {
            ItemRecord record{};
            if (!reader.Take(record) || (record.flags & ~(kHasRange | kHasDefault)) != 0) return false;
            items.push_back(ItemOf(record, *copy));
        }
        // The set points at the deque-held GUID and item vector; the fields after the items are
        // zero and null.
        copy->sets.push_back({&guid, itemCount, items.data(), 0, nullptr});
    }
    if (!reader.Empty()) return false;
    decoded.propertySets = copy->sets.data();
    decoded.propertySetCount = setCount;
    // The shared storage keeps every pointed-to copy alive as long as the description, or any copy
    // of it, exists.
    decoded.storage = copy;
    description = std::move(decoded);
    return true;
}

}  // namespace capture
