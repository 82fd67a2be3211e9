// The user's settings in the "\SW" key: loaded into the property array when a stream opens, saved when a
// setting changes and when the stream closes.
#include <cstring>

#include "driver/property_process.h"
#include "driver/setting_defaults.h"
#include "kernel/pool.h"
#include "registry/rtl_registry.h"

namespace {

// An absolute key path; loadSwFromReg reads all of kSwValues from it, and saveSwToReg writes all
// of them back.
constexpr const char* kSettingsKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\SW";
// Flag defaults used only by loadSwDefault; gamma's flag default differs from the rest.
constexpr LONG kFlagsDefault = 0x8003;
constexpr LONG kGammaFlagDefault = 3;
constexpr LONG kFrameTimeDefault = 3200;

// Binds a registry value name to its index in propertyArray; required makes a missing value fail
// the whole load.
struct SwValue {
    const char* name;
    int entry;
    bool required;
};

// The "\SW" values in the order they are read and written.
constexpr SwValue kSwValues[] = {
    {"Brightness", property::kBrightness, true},
    {"Sharpness", property::kSharpness, true},
    {"Contrast", property::kContrast, true},
    {"Hue", property::kHue, true},
    {"Saturation", property::kSaturation, true},
    {"Gamma", property::kGamma, true},
    {"WhiteBalance", property::kWhiteBalance, true},
    {"AutoWhiteBalance", property::kAutoWhiteBalance, true},
    {"FlickerSetting", property::kFlickerSetting, true},
    {"SpeedMode", property::kSpeedMode, true},
    {"NightMode", property::kNightMode, false},
    {"Mirror", property::kMirror, false},
    {"Flip", property::kFlip, false},
    {"ExpandImageMode", property::kExpandImageMode, false},
    {"Exposure", property::kExposure, true},
    {"BrightnessFlag", property::kBrightnessFlag, true},
    {"SharpnessFlag", property::kSharpnessFlag, true},
    {"ContrastFlag", property::kContrastFlag, true},
    {"HueFlag", property::kHueFlag, true},
    {"SaturationFlag", property::kSaturationFlag, true},
    {"GammaFlag", property::kGammaFlag, true},
    {"WhiteBalanceFlag", property::kWhiteBalanceFlag, true},
    {"ExposureFlag", property::kExposureFlag, true},
    {"FrameTime", property::kFrameTime, true},
    {"SWdx", property::kSWdx, true},
    {"SWdy", property::kSWdy, true},
    {"SWAPSdx", property::kSWAPSdx, true},
    {"SWAPSdy", property::kSWAPSdy, true},
    {"SWAPSframeSize", property::kSWAPSframeSize, true},
};
constexpr int kSwValueCount = sizeof(kSwValues) / sizeof(kSwValues[0]);
// Pins the count, so adding a stored value means updating this assert as well.
static_assert(kSwValueCount == 29);
// Room of the query table, the terminating entry included.
constexpr int kQueryTableEntries = 37;
// Keeps at least one zeroed slot after the values, and that slot ends the query table; 37 entries
// leave eight.
static_assert(kQueryTableEntries > kSwValueCount);

}  // namespace

void CPropertyProcess::loadAtInit()
{
    // The chain loadAtInit, loadHw, loadHwCameraDefault ignores its integer arguments.
    loadHw(1);
}

void CPropertyProcess::loadHw(int)
{
    loadHwCameraDefault();
}

void CPropertyProcess::loadHwCameraDefault()
{
    // Largest alternate first, packet sizes 4 to 1024; never stored in the registry.
    propertyArray[property::kAlternatePolicy] = kPolicyMax1st;
    propertyArray[property::kMaxFirstLimit] = 1024;
    propertyArray[property::kPolicy34] = 4;
    propertyArray[property::kBestFitLimit] = 1024;
    // Mirrors the four alternate-policy array entries set just above.
    hwAttributes.alternate = {kPolicyMax1st, 1024, 4, 1024};
    hwAttributes.formatIndex = kFormatVga;
    hwAttributes.width = 640;
    hwAttributes.height = 480;
}

void CPropertyProcess::loadAtOpen(int handle)
{
    // Open and close both pass kind 1, which the load and save paths ignore.
    loadSw(1, handle);
}

void CPropertyProcess::saveAtClose(int handle)
{
    saveSw(1, handle);
}

void CPropertyProcess::loadSw(int kind, int handle)
{
    if (loadSwFromReg(kind, handle) < 0) {
        loadSwDefault(kind);
    } else {
        keepStoredSettingsInRange(kind);
    }
    // Keeps only the low bit of night mode, so a stored 3 reads as 1 and a stored 2 reads as 0.
    propertyArray[property::kNightMode] &= 1;
    if (propertyArray[property::kNightMode] == 1) {
        // This changes the driver-wide globals rather than propertyArray, so it affects later
        // default loads and any colour table built afterwards.
        Brightness = SecondBrightness;
        Contrast = SecondContrast;
    }
}

long CPropertyProcess::loadSwFromReg(int, int)
{
    auto* table = static_cast<RTL_QUERY_REGISTRY_TABLE*>(
        ExAllocatePool(NonPagedPool, sizeof(RTL_QUERY_REGISTRY_TABLE) * kQueryTableEntries));
    // Without a table the load fails like a missing key: the defaults are taken.
    if (table == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // Zeroing the whole table makes the entry after the last value the terminator.
    std::memset(table, 0, sizeof(RTL_QUERY_REGISTRY_TABLE) * kQueryTableEntries);
    for (int i = 0; i < kSwValueCount; ++i) {
        table[i].Flags = RTL_QUERY_REGISTRY_DIRECT | (kSwValues[i].required ? RTL_QUERY_REGISTRY_REQUIRED : 0);
        table[i].Name = kSwValues[i].name;
        // Each value is written straight into propertyArray; on failure, loadSwDefault then
        // rewrites every entry it sets.
        table[i].EntryContext = &propertyArray[kSwValues[i].entry];
        table[i].DefaultType = REG_NONE;
    }
    const NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kSettingsKey, table);
    ExFreePool(table);
    // Every negative status passes through so that loadSw falls back to defaults, and any other
    // status becomes 0.
    return status < 0 ? status : 0;
}

void CPropertyProcess::loadSwDefault(int)
{
    // Fills from the driver-wide globals and constants; kSWAPSframeSize is not set here and keeps
    // its previous value.
    LONG* p = propertyArray;
    p[property::kBrightness] = Brightness;
    p[property::kSharpness] = Sharpness;
    p[property::kContrast] = Contrast;
    p[property::kHue] = Hue;
    p[property::kSaturation] = Saturation;
    p[property::kGamma] = Gamma;
    p[property::kWhiteBalance] = WhiteBalance;
    p[property::kAutoWhiteBalance] = 1;
    p[property::kFlickerSetting] = Flicker;
    p[property::kSpeedMode] = 1;
    p[property::kNightMode] = NightMode;
    p[property::kMirror] = Mirror;
    p[property::kFlip] = Flip;
    p[property::kExpandImageMode] = ExpandImageMode;
    p[property::kExposure] = Exposure;
    p[property::kBrightnessFlag] = kFlagsDefault;
    p[property::kSharpnessFlag] = kFlagsDefault;
    p[property::kContrastFlag] = kFlagsDefault;
    p[property::kHueFlag] = kFlagsDefault;
    p[property::kSaturationFlag] = kFlagsDefault;
    p[property::kGammaFlag] = kGammaFlagDefault;
    p[property::kWhiteBalanceFlag] = kFlagsDefault;
    p[property::kExposureFlag] = kFlagsDefault;
    p[property::kFrameTime] = kFrameTimeDefault;
    // 640 by 480 matches the VGA size set in loadHwCameraDefault.
    p[property::kSWdx] = 640;
    p[property::kSWdy] = 480;
    p[property::kSWAPSdx] = 640;
    p[property::kSWAPSdy] = 480;
}

long CPropertyProcess::saveAtSet()
{
    // Before a stream opened the array holds no loaded settings: writing it would replace the
    // user's stored settings with whatever it holds.
    if (openHandle == 0) return STATUS_SUCCESS;
    // Writes all 29 stored values, not only the one that changed.
    return saveSw(1, openHandle);
}

long CPropertyProcess::saveSw(int kind, int handle)
{
    return saveSwToReg(kind, handle);
}

long CPropertyProcess::saveSwToReg(int, int)
{
    RTL_WRITE_REGISTRY_TABLE table[kSwValueCount + 1] = {};
    for (int i = 0; i < kSwValueCount; ++i) {
        // Each value is a REG_DWORD of sizeof(LONG) read from propertyArray, and the extra
        // zero-initialized entry follows the last value.
        table[i] = {kSwValues[i].name, REG_DWORD, &propertyArray[kSwValues[i].entry], sizeof(LONG)};
    }
    // One transaction: a crash leaves the previous set or this one, never a mixture.
    return RtlWriteRegistryValues(RTL_REGISTRY_ABSOLUTE, kSettingsKey, table);
}
