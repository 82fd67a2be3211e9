// The property sets the capture device and its stream announce: items, ranges and defaults.
#include "driver/property_sets.h"

#include "driver/setting_defaults.h"

namespace {

// Fills the Id of each ranged value's property type, next to KSPROPTYPESETID_General; every
// CAMDEV_RANGE entry shares it.
constexpr ULONG kSignedLongType = 3;

// One stepped range and one default value per ranged item.
#define CAMDEV_RANGE(name, step, reserved, lo, hi, defaultValue)                                                       \
    const KSPROPERTY_STEPPING_LONG name##Range = {step, reserved, lo, hi};                                             \
    const KSPROPERTY_MEMBERSLIST name##Members[2] = {                                                                  \
        {{KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0}, &name##Range},                            \
        {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, defaultValue}};                  \
    const KSPROPERTY_VALUES name##Values = {{KSPROPTYPESETID_General, kSignedLongType, 0}, 2, name##Members};

// Defaults for the custom items that have no driver-wide setting global; nightMode, mirror and
// expand share kOffDefault.
const LONG kFlickerDefault = 1;
const LONG kOffDefault = 0;
const LONG kSpeedModeDefault = 1;

// Most defaults point at the driver-wide globals from setting_defaults.cpp, so the default a
// client reads is whatever ReadKeyParameter_Default left in that global. For example, after a
// "U001" of 200, brightness reports 200 in 0..240.
CAMDEV_RANGE(brightness, 1, 0, 0, 240, &Brightness)
CAMDEV_RANGE(contrast, 1, 1000, 1000, 1500, &Contrast)
CAMDEV_RANGE(hue, 1, 0, 0, 360, &Hue)
CAMDEV_RANGE(saturation, 1, 1600, 0, 1999, &Saturation)
CAMDEV_RANGE(sharpness, 1, 200, 0, 999, &Sharpness)
CAMDEV_RANGE(gamma, 1, 650, 500, 1000, &Gamma)
CAMDEV_RANGE(whiteBalance, 1, 50, 0, 100, &WhiteBalance)
CAMDEV_RANGE(exposure, 1, 50, 0, 100, &Exposure)
CAMDEV_RANGE(flicker, 10, 60, 50, 70, &kFlickerDefault)
CAMDEV_RANGE(nightMode, 1, 0, 0, 1, &kOffDefault)
CAMDEV_RANGE(mirror, 1, 0, 0, 1, &kOffDefault)
CAMDEV_RANGE(expand, 1, 0, 0, 2, &kOffDefault)
CAMDEV_RANGE(speedMode, 1, 0, 0, 1, &kSpeedModeDefault)

#undef CAMDEV_RANGE

constexpr KSPROPERTY_ITEM Item(ULONG id, BOOLEAN get, ULONG minProperty, ULONG minData, BOOLEAN set,
                               const KSPROPERTY_VALUES* values)
{
    // get and set act as flags, where 1 lets the property be read or written; the item has no
    // relations, support handler or serialized size.
    return {id, get, minProperty, minData, set, values, 0, nullptr, nullptr, 0};
}

// Each item takes kValuePropertyBytes as both minimum property and minimum data size, and can be
// read and written within the range its values table announces.
const KSPROPERTY_ITEM kVideoProcAmpItems[] = {
    Item(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &brightnessValues),
    Item(KSPROPERTY_VIDEOPROCAMP_CONTRAST, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &contrastValues),
    Item(KSPROPERTY_VIDEOPROCAMP_HUE, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &hueValues),
    Item(KSPROPERTY_VIDEOPROCAMP_SATURATION, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &saturationValues),
    Item(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &sharpnessValues),
    Item(KSPROPERTY_VIDEOPROCAMP_GAMMA, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &gammaValues),
    Item(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &whiteBalanceValues),
};
// The single camera-control item is exposure, which is readable and writable in 0..100.
const KSPROPERTY_ITEM kCameraControlItems[] = {
    Item(KSPROPERTY_CAMERACONTROL_EXPOSURE, 1, 4, 4, 1, &exposureValues),
};
// The video-control items are read only and carry no ranges; FRAME_RATES sets a 40-byte minimum
// property size and no minimum data size.
const KSPROPERTY_ITEM kVideoControlItems[] = {
    Item(KSPROPERTY_VIDEOCONTROL_CAPS, 1, 4, 4, 0, nullptr),
    Item(KSPROPERTY_VIDEOCONTROL_MODE, 1, 4, 4, 0, nullptr),
    Item(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, 1, 56, 56, 0, nullptr),
    Item(KSPROPERTY_VIDEOCONTROL_FRAME_RATES, 1, 40, 0, 0, nullptr),
};
// The custom set reuses the same value size as the proc-amp items, and each item is bound to its
// own CAMDEV_RANGE table.
const KSPROPERTY_ITEM kCustomItems[] = {
    Item(KSPROPERTY_CUSTOM_FLICKER, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &flickerValues),
    Item(KSPROPERTY_CUSTOM_NIGHTMODE, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &nightModeValues),
    Item(KSPROPERTY_CUSTOM_MIRROR, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &mirrorValues),
    Item(KSPROPERTY_CUSTOM_EXPANDIMAGEMODE, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &expandValues),
    Item(KSPROPERTY_CUSTOM_SPEEDMODE, 1, kValuePropertyBytes, kValuePropertyBytes, 1, &speedModeValues),
};
// Allocator framing is read only: the request is the bare KSPROPERTY header, and the answer needs
// room for a KSALLOCATOR_FRAMING.
const KSPROPERTY_ITEM kConnectionItems[] = {
    Item(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, 1, sizeof(KSPROPERTY), sizeof(KSALLOCATOR_FRAMING), 0, nullptr),
};
// Dropped frames is read only, with the same structure used for both the request and the answer.
const KSPROPERTY_ITEM kDroppedFramesItems[] = {
    Item(KSPROPERTY_DROPPEDFRAMES_CURRENT, 1, sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
         sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), 0, nullptr),
};

// N is deduced from the item array, so each set's item count always matches its list; sets get no
// fast-I/O table.
template <typename T, ULONG N>
constexpr KSPROPERTY_SET Set(const GUID* guid, const T (&items)[N])
{
    // The fields are the set GUID, the item count, the items, and then a zero count and null
    // pointer for fast I/O.
    return {guid, N, items, 0, nullptr};
}

}  // namespace

// Sets appear in this order: custom, proc-amp, camera control, video control. More initializers
// than kDevicePropertySets would not compile, and fewer would leave zeroed sets at the end.
const KSPROPERTY_SET DevicePropertySetsTable[kDevicePropertySets] = {
    Set(&PROPSETID_CUSTOM, kCustomItems),
    Set(&PROPSETID_VIDPROCAMP, kVideoProcAmpItems),
    Set(&PROPSETID_CAMERACONTROL, kCameraControlItems),
    Set(&PROPSETID_VIDEOCONTROL, kVideoControlItems),
};

// The stream's table holds only connection framing and dropped frames, kept apart from the
// device's sets.
const KSPROPERTY_SET VideoStreamPropertySetsTable[kStreamPropertySets] = {
    Set(&KSPROPSETID_Connection, kConnectionItems),
    Set(&PROPSETID_VIDEOCONTROL_DROPPEDFRAMES, kDroppedFramesItems),
};
