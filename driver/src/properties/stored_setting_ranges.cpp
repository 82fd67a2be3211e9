// The ranges of the settings loaded from the store: the store is shared with other programs, so
// a value outside its range is replaced by its default before a request or the shell sees it.
#include <cstdio>
#include <cstring>

#include "driver/property_process.h"
#include "driver/setting_defaults.h"
#include "kernel/log.h"

namespace {

// A value is listed when it lies in minimum..maximum on a multiple of step from minimum.
struct SettingRange {
    int entry;
    const char* name;
    LONG minimum;
    LONG maximum;
    LONG step = 1;
};

bool Listed(LONG value, LONG minimum, LONG maximum, LONG step)
{
    return value >= minimum && value <= maximum && (value - minimum) % step == 0;
}

// Night mode is not here: a stored night mode is masked to its low bit, as it always was.
constexpr SettingRange kRanges[] = {
    {property::kBrightness, "Brightness", 0, 240},
    {property::kContrast, "Contrast", 1000, 1500},
    {property::kHue, "Hue", 0, 360},
    {property::kSaturation, "Saturation", 0, 1999},
    {property::kSharpness, "Sharpness", 0, 999},
    {property::kGamma, "Gamma", 500, 1000},
    {property::kWhiteBalance, "WhiteBalance", 0, 100},
    {property::kAutoWhiteBalance, "AutoWhiteBalance", 0, 1},
    {property::kFlickerSetting, "FlickerSetting", 50, 60, 10},  // 50 or 60 Hz
    {property::kSpeedMode, "SpeedMode", 0, 1},
    {property::kMirror, "Mirror", 0, 1},
    {property::kFlip, "Flip", 0, 1},
    {property::kExpandImageMode, "ExpandImageMode", 0, 3},
    {property::kExposure, "Exposure", 0, 100},
};

void Report(const char* name, LONG value, LONG minimum, LONG maximum, LONG used)
{
    kernel::Log(kernel::LogLevel::Warning, "camdriver: stored setting \"%s\" = %ld is outside %ld-%ld; %ld is used",
                name, static_cast<long>(value), static_cast<long>(minimum), static_cast<long>(maximum),
                static_cast<long>(used));
}

}  // namespace

void KeepSettingDefaultsInRange()
{
    const struct {
        LONG* global;
        const char* name;
        LONG minimum;
        LONG maximum;
        LONG initial;
        LONG step = 1;
    } defaults[] = {
        {&Saturation, "C015", 0, 1999, 1600},
        {&Hue, "C016", 0, 360, 0},
        {&Sharpness, "C020/C021", 0, 999, 200},
        {&Gamma, "C022", 500, 1000, 650},
        {&Flicker, "E008", 50, 60, 60, 10},  // 50 or 60 Hz
        {&Brightness, "U001", 0, 240, 120},
        {&Contrast, "U002", 1000, 1500, 1000},
        {&Exposure, "U003", 0, 100, 50},
        {&Mirror, "U005", 0, 1, 0},
        {&Flip, "U006", 0, 1, 0},
        {&NightMode, "U010", 0, 1, 0},
        {&SecondBrightness, "U011", 0, 240, 120},
        {&SecondContrast, "U012", 1000, 1500, 1000},
        {&ExpandImageMode, "U013", 0, 3, 0},
    };
    for (const auto& d : defaults) {
        if (Listed(*d.global, d.minimum, d.maximum, d.step)) continue;
        Report(d.name, *d.global, d.minimum, d.maximum, d.initial);
        *d.global = d.initial;
    }
}

void CPropertyProcess::keepStoredSettingsInRange(int kind)
{
    LONG loaded[property::kCount];
    std::memcpy(loaded, propertyArray, sizeof(loaded));
    loadSwDefault(kind);
    LONG defaults[property::kCount];
    std::memcpy(defaults, propertyArray, sizeof(defaults));
    std::memcpy(propertyArray, loaded, sizeof(loaded));
    for (const SettingRange& range : kRanges) {
        const LONG value = loaded[range.entry];
        if (Listed(value, range.minimum, range.maximum, range.step)) continue;
        propertyArray[range.entry] = defaults[range.entry];
        Report(range.name, value, range.minimum, range.maximum, defaults[range.entry]);
    }
}
