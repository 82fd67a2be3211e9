// The user's settings in the "\SW" key: loaded into the property array when a stream opens, saved when it closes.
#include <cstring>

#include "driver/property_process.h"
#include "driver/setting_defaults.h"
#include "kernel/pool.h"
#include "registry/rtl_registry.h"

namespace {

constexpr const char* kSettingsKey = "\\Registry\\MACHINE\\SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\SW";
constexpr LONG kFlagsDefault = 0x8003;
constexpr LONG kGammaFlagDefault = 3;
constexpr LONG kFrameTimeDefault = 3200;

struct SwValue {
    const char* name;
    int entry;
    bool required;
};

// The "\SW" values in the order they are read and written.
constexpr SwValue kSwValues[] = {
    {"Brightness", entry::kBrightness, true},
    {"Sharpness", entry::kSharpness, true},
    {"Contrast", entry::kContrast, true},
    {"Hue", entry::kHue, true},
    {"Saturation", entry::kSaturation, true},
    {"Gamma", entry::kGamma, true},
    {"WhiteBalance", entry::kWhiteBalance, true},
    {"AutoWhiteBalance", entry::kAutoWhiteBalance, true},
    {"FlickerSetting", entry::kFlickerSetting, true},
    {"SpeedMode", entry::kSpeedMode, true},
    {"NightMode", entry::kNightMode, false},
    {"Mirror", entry::kMirror, false},
    {"Flip", entry::kFlip, false},
    {"ExpandImageMode", entry::kExpandImageMode, false},
    {"Exposure", entry::kExposure, true},
    {"BrightnessFlag", entry::kBrightnessFlag, true},
    {"SharpnessFlag", entry::kSharpnessFlag, true},
    {"ContrastFlag", entry::kContrastFlag, true},
    {"HueFlag", entry::kHueFlag, true},
    {"SaturationFlag", entry::kSaturationFlag, true},
    {"GammaFlag", entry::kGammaFlag, true},
    {"WhiteBalanceFlag", entry::kWhiteBalanceFlag, true},
    {"ExposureFlag", entry::kExposureFlag, true},
    {"FrameTime", entry::kFrameTime, true},
    {"SWdx", entry::kSWdx, true},
    {"SWdy", entry::kSWdy, true},
    {"SWAPSdx", entry::kSWAPSdx, true},
    {"SWAPSdy", entry::kSWAPSdy, true},
    {"SWAPSframeSize", entry::kSWAPSframeSize, true},
};
constexpr int kSwValueCount = sizeof(kSwValues) / sizeof(kSwValues[0]);
static_assert(kSwValueCount == 29);
// Room of the query table, the terminating entry included.
constexpr int kQueryTableEntries = 37;
static_assert(kQueryTableEntries > kSwValueCount);

LONG NormalisedFlicker(LONG value) { return value == 50 || value == 60 ? value : 60; }

}  // namespace

void CPropertyProcess::loadAtInit() { loadHw(1); }

void CPropertyProcess::loadHw(int) { loadHwCameraDefault(); }

void CPropertyProcess::loadHwCameraDefault() {
    // Largest alternate first, packet sizes 4 to 1024; never stored in the registry.
    propertyArray[entry::kAlternatePolicy] = kPolicyMax1st;
    propertyArray[entry::kMaxFirstLimit] = 1024;
    propertyArray[entry::kPolicy34] = 4;
    propertyArray[entry::kBestFitLimit] = 1024;
    hwAttributes.alternate = {kPolicyMax1st, 1024, 4, 1024};
    hwAttributes.formatIndex = kFormatVga;
    hwAttributes.width = 640;
    hwAttributes.height = 480;
}

void CPropertyProcess::loadAtOpen(int handle) { loadSw(1, handle); }

void CPropertyProcess::saveAtClose(int handle) { saveSw(1, handle); }

void CPropertyProcess::loadSw(int kind, int handle) {
    if (loadSwFromReg(kind, handle) < 0) loadSwDefault(kind);
    propertyArray[entry::kNightMode] &= 1;
    if (propertyArray[entry::kNightMode] == 1) {
        Brightness = SecondBrightness;
        Contrast = SecondContrast;
    }
}

long CPropertyProcess::loadSwFromReg(int, int) {
    auto* table = static_cast<RTL_QUERY_REGISTRY_TABLE*>(
        ExAllocatePool(NonPagedPool, sizeof(RTL_QUERY_REGISTRY_TABLE) * kQueryTableEntries));
    // Without a table the load fails like a missing key: the defaults are taken.
    if (table == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(table, 0, sizeof(RTL_QUERY_REGISTRY_TABLE) * kQueryTableEntries);
    for (int i = 0; i < kSwValueCount; ++i) {
        table[i].Flags = RTL_QUERY_REGISTRY_DIRECT | (kSwValues[i].required ? RTL_QUERY_REGISTRY_REQUIRED : 0);
        table[i].Name = kSwValues[i].name;
        table[i].EntryContext = &propertyArray[kSwValues[i].entry];
        table[i].DefaultType = REG_NONE;
    }
    const NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kSettingsKey, table);
    ExFreePool(table);
    propertyArray[entry::kFlickerSetting] = NormalisedFlicker(propertyArray[entry::kFlickerSetting]);
    return status < 0 ? status : 0;
}

void CPropertyProcess::loadSwDefault(int) {
    LONG* p = propertyArray;
    p[entry::kBrightness] = Brightness;
    p[entry::kSharpness] = Sharpness;
    p[entry::kContrast] = Contrast;
    p[entry::kHue] = Hue;
    p[entry::kSaturation] = Saturation;
    p[entry::kGamma] = Gamma;
    p[entry::kWhiteBalance] = WhiteBalance;
    p[entry::kAutoWhiteBalance] = 1;
    p[entry::kFlickerSetting] = Flicker;
    p[entry::kSpeedMode] = 1;
    p[entry::kNightMode] = NightMode;
    p[entry::kMirror] = Mirror;
    p[entry::kFlip] = Flip;
    p[entry::kExpandImageMode] = ExpandImageMode;
    p[entry::kExposure] = Exposure;
    p[entry::kBrightnessFlag] = kFlagsDefault;
    p[entry::kSharpnessFlag] = kFlagsDefault;
    p[entry::kContrastFlag] = kFlagsDefault;
    p[entry::kHueFlag] = kFlagsDefault;
    p[entry::kSaturationFlag] = kFlagsDefault;
    p[entry::kGammaFlag] = kGammaFlagDefault;
    p[entry::kWhiteBalanceFlag] = kFlagsDefault;
    p[entry::kExposureFlag] = kFlagsDefault;
    p[entry::kFrameTime] = kFrameTimeDefault;
    p[entry::kSWdx] = 640;
    p[entry::kSWdy] = 480;
    p[entry::kSWAPSdx] = 640;
    p[entry::kSWAPSdy] = 480;
}

void CPropertyProcess::saveSw(int kind, int handle) { saveSwToReg(kind, handle); }

void CPropertyProcess::saveSwToReg(int, int) {
    for (const SwValue& value : kSwValues) {
        // A failed write keeps the previous value in the store; nothing else depends on it.
        RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kSettingsKey, value.name, REG_DWORD, &propertyArray[value.entry],
                              sizeof(LONG));
    }
}
