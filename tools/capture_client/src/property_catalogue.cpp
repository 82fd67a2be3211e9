// Named camera settings, their range records and "name=value" parsing.
#include "capture_client/property_catalogue.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "driver/port_contract.h"

namespace capture {
namespace {

// Lookups scan this table front to back, so FindProperty returns the first entry with a given name
// and PropertyNameList prints the names in this order; white-balance is the only row whose boolean
// is true, and that is the row ParseSetting lets take "auto".
constexpr NamedProperty kProperties[] = {
    {"brightness", &PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, false, "120 is neutral"},
    {"contrast", &PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, false, ""},
    {"hue", &PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE, false, "degrees"},
    {"saturation", &PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION, false, ""},
    {"sharpness", &PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_SHARPNESS, false, ""},
    {"gamma", &PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, false, ""},
    {"white-balance", &PROPSETID_VIDPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, true, "auto, or a manual value"},
    {"exposure", &PROPSETID_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, false, "50 is neutral"},
    {"flicker", &PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_FLICKER, false, "mains frequency in Hz"},
    {"night-mode", &PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_NIGHTMODE, false, "0 off, 1 on"},
    {"mirror", &PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_MIRROR, false, "0 off, 1 on"},
    {"expand", &PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_EXPANDIMAGEMODE, false, "image expansion mode"},
    {"speed-mode", &PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_SPEEDMODE, false, "0 or 1"},
};

// A whole decimal number that fits a LONG, nothing else.
bool ParseLong(const std::string& text, LONG& value)
{
    // Needed because strtoll on an empty string consumes nothing and leaves end at c_str(), which
    // equals c_str() + size(), so without this check an empty value would pass every test below
    // and parse as 0.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but never resets it, so it is cleared first so that an
    // earlier error is not mistaken for this one.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Parsing into long long and then bounding to the 32-bit range refuses "2147483648" here
    // rather than letting the cast wrap it; a trailing character, as in "12x", leaves end short of
    // the string's end.
    if (errno != 0 || end != text.c_str() + text.size() || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<LONG>(parsed);
    return true;
}

// Formats as "min..max", for example "0..255"; the step is added only above 1, so -10..10 with
// step 5 gives "-10..10 in steps of 5".
std::string RangeText(const PropertyRange& range)
{
    std::string text = std::to_string(range.minimum) + ".." + std::to_string(range.maximum);
    if (range.step > 1) text += " in steps of " + std::to_string(range.step);
    return text;
}

}  // namespace

std::span<const NamedProperty> NamedProperties()
{
    return kProperties;
}

const NamedProperty* FindProperty(const std::string& name)
{
    for (const NamedProperty& property : kProperties) {
        if (name == property.name) return &property;
    }
    return nullptr;
}

std::string PropertyNameList()
{
    std::string list;
    for (const NamedProperty& property : kProperties) {
        if (!list.empty()) list += ", ";
        list += property.name;
    }
    return list;
}

// Only sets whose GUID matches are searched, and the first item with the id and a non-null values
// table decides the answer. If that item lists no usable stepping range, the result is empty even
// when a later set repeats the id. A later range list in the same item replaces an earlier one.
std::optional<PropertyRange> FindRange(std::span<const KSPROPERTY_SET> sets, const GUID& set, ULONG id)
{
    for (const KSPROPERTY_SET& candidate : sets) {
        if (candidate.Set == nullptr || !IsEqualGUID(*candidate.Set, set)) continue;
        for (ULONG i = 0; i < candidate.PropertiesCount; ++i) {
            const KSPROPERTY_ITEM& item = candidate.PropertyItem[i];
            if (item.PropertyId != id || item.Values == nullptr) continue;
            std::optional<PropertyRange> range;
            std::optional<LONG> defaultValue;
            for (ULONG m = 0; m < item.Values->MembersListCount; ++m) {
                const KSPROPERTY_MEMBERSLIST& list = item.Values->MembersList[m];
                const KSPROPERTY_MEMBERSHEADER& header = list.MembersHeader;
                // Lists with no members or no member pointer are skipped rather than read.
                if (header.MembersCount < 1 || list.Members == nullptr) continue;
                if (header.MembersFlags == KSPROPERTY_MEMBER_RANGES &&
                    header.MembersSize == sizeof(KSPROPERTY_STEPPING_LONG)) {
                    const auto* stepping = static_cast<const KSPROPERTY_STEPPING_LONG*>(list.Members);
                    // A delta of 0 or below is stored as 1, so ParseSetting's modulus never
                    // divides by zero and every value inside the limits is accepted.
                    range = PropertyRange{stepping->SignedMinimum, stepping->SignedMaximum,
                                          stepping->SteppingDelta > 0 ? stepping->SteppingDelta : 1, std::nullopt};
                } else if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES && header.MembersSize == sizeof(LONG) &&
                           (header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) != 0) {
                    defaultValue = *static_cast<const LONG*>(list.Members);
                }
            }
            // The default is attached only after all lists are read, so its list may come before
            // or after the range list.
            if (range) range->defaultValue = defaultValue;
            return range;
        }
    }
    return std::nullopt;
}

bool ParseSetting(const std::string& text, std::span<const KSPROPERTY_SET> sets, PropertySetting& setting,
                  std::string& error)
{
    // The text is split at the first '=', so "gamma=1=2" gives the value "1=2", which is then
    // refused as not a whole number.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "'" + text + "': write a setting as name=value, e.g. brightness=150";
        return false;
    }
    const std::string name = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    const NamedProperty* property = FindProperty(name);
    if (property == nullptr) {
        error = "unknown setting '" + name + "'; the settings are: " + PropertyNameList();
        return false;
    }
    // Even a known name fails when the driver's sets announce no range for it, because the value
    // is checked against those limits.
    const std::optional<PropertyRange> range = FindRange(sets, *property->set, property->id);
    if (!range) {
        error = std::string(property->name) + ": the driver announces no range for it";
        return false;
    }
    PropertySetting parsed;
    parsed.property = property;
    // "auto" is accepted only for properties marked for it; for any other property it falls
    // through to ParseLong and is reported as not a whole number.
    if (property->hasAutomatic && value == "auto") {
        parsed.automatic = true;
        setting = parsed;
        return true;
    }
    if (!ParseLong(value, parsed.value)) {
        error = std::string(property->name) + ": '" + value + "' is not a whole number" +
                (property->hasAutomatic ? " or 'auto'" : "") + "; the range is " + RangeText(*range);
        return false;
    }
    // The offset is computed in long long because a value of 2147483647 minus a minimum of
    // -2147483648 would overflow a LONG. Example: with range 0..255 in steps of 5, "12" gives
    // offset 12 and remainder 2, so it is refused, while "15" passes.
    const long long offset = static_cast<long long>(parsed.value) - range->minimum;
    if (parsed.value < range->minimum || parsed.value > range->maximum || offset % range->step != 0) {
        error = std::string(property->name) + ": " + value + " is out of range; the range is " + RangeText(*range);
        return false;
    }
    // The caller's setting is written only on success; on every failure it is left as it was and
    // error holds the message.
    setting = parsed;
    return true;
}

}  // namespace capture
