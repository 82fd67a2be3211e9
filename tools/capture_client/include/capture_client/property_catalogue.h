// The camera settings a person names (brightness, flicker, ...): which property set and item
// each one is, its range as the driver's range records state it, and parsing of "name=value".
#pragma once

#include <optional>
#include <span>
#include <string>

#include "kernel/ks.h"

namespace capture {

struct NamedProperty {
    const char* name;
    const GUID* set;
    ULONG id;
    bool hasAutomatic;  // takes "auto" as well as a value (white balance)
    const char* meaning;
};

// Every named setting, in the order they are listed.
std::span<const NamedProperty> NamedProperties();
const NamedProperty* FindProperty(const std::string& name);
// "brightness, contrast, ..." for messages.
std::string PropertyNameList();

struct PropertyRange {
    LONG minimum = 0;
    LONG maximum = 0;
    ULONG step = 1;
    std::optional<LONG> defaultValue;
};

// The stepped range (and default) the property sets announce for one item.
std::optional<PropertyRange> FindRange(std::span<const KSPROPERTY_SET> sets, const GUID& set, ULONG id);

struct PropertySetting {
    const NamedProperty* property = nullptr;
    LONG value = 0;
    bool automatic = false;
};

// Parses "name=value" (or "white-balance=auto") and checks the value against the range
// record; false with a message naming the property and its range otherwise.
bool ParseSetting(const std::string& text, std::span<const KSPROPERTY_SET> sets, PropertySetting& setting,
                  std::string& error);

}  // namespace capture
