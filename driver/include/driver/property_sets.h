// The property sets the capture device and its stream announce: set GUIDs, items, ranges and defaults.
#pragma once

#include "kernel/ks.h"

// Declarations only, with external linkage, so every file that includes this header refers to one
// shared object per GUID.
extern const GUID PROPSETID_VIDPROCAMP;
extern const GUID PROPSETID_CAMERACONTROL;
extern const GUID PROPSETID_VIDEOCONTROL;
extern const GUID PROPSETID_CUSTOM;
extern const GUID KSPROPSETID_Connection;
extern const GUID PROPSETID_VIDEOCONTROL_DROPPEDFRAMES;
extern const GUID KSPROPTYPESETID_General;

// Registered in the order custom, VideoProcAmp, CameraControl, VideoControl.
constexpr int kDevicePropertySets = 4;
extern const KSPROPERTY_SET DevicePropertySetsTable[kDevicePropertySets];
// The stream has its own table of two sets, apart from the four the device registers.
constexpr int kStreamPropertySets = 2;
extern const KSPROPERTY_SET VideoStreamPropertySetsTable[kStreamPropertySets];

// Item ids.
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS = 0;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_CONTRAST = 1;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_HUE = 2;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SATURATION = 3;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SHARPNESS = 4;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_GAMMA = 5;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE = 7;
// Ids count within their own set, so values repeat across sets: 4 is sharpness in VideoProcAmp and
// exposure here, so a handler must match the set GUID before the id.
constexpr ULONG KSPROPERTY_CAMERACONTROL_EXPOSURE = 4;
constexpr ULONG KSPROPERTY_VIDEOCONTROL_CAPS = 0;
constexpr ULONG KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE = 1;
constexpr ULONG KSPROPERTY_VIDEOCONTROL_FRAME_RATES = 2;
constexpr ULONG KSPROPERTY_VIDEOCONTROL_MODE = 3;
constexpr ULONG KSPROPERTY_CUSTOM_FLICKER = 0;
constexpr ULONG KSPROPERTY_CUSTOM_NIGHTMODE = 1;
constexpr ULONG KSPROPERTY_CUSTOM_MIRROR = 2;
constexpr ULONG KSPROPERTY_CUSTOM_EXPANDIMAGEMODE = 3;
constexpr ULONG KSPROPERTY_CUSTOM_SPEEDMODE = 4;
constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3;
constexpr ULONG KSPROPERTY_DROPPEDFRAMES_CURRENT = 0;

// Flags of a value property.
constexpr LONG KSPROPERTY_FLAGS_AUTO = 0x0001;
// The two flags are separate bits, so a Flags field can carry either or both.
constexpr LONG KSPROPERTY_FLAGS_MANUAL = 0x0002;

// Request data of the VideoProcAmp, CameraControl and custom items (40 bytes on the wire).
struct KSPROPERTY_VALUE_S {
    KSPROPERTY Property;
    LONG Value;
    ULONG Flags;
    ULONG Capabilities;
};
constexpr ULONG kValuePropertyBytes = 40;
// Together with the 32-byte caps record, the asserts fix a 24-byte property header; the three
// 4-byte members then make 36 bytes, padded to 40.
static_assert(sizeof(KSPROPERTY_VALUE_S) == kValuePropertyBytes);

// VideoControl items.
struct KSPROPERTY_VIDEOCONTROL_CAPS_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG VideoControlCaps;
};
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S) == 32);
struct KSPROPERTY_VIDEOCONTROL_MODE_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    LONG Mode;
};
struct KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG RangeIndex;
    SIZE Dimensions;
    LONGLONG CurrentActualFrameRate;
    LONGLONG CurrentMaxAvailableFrameRate;
};
// 24 + 4 + 4 + an 8-byte SIZE puts the two 8-byte rates at offset 32, giving 56.
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S) == 56);
struct KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG RangeIndex;
    SIZE Dimensions;
};
// The same leading fields as the actual-frame-rate record, without the two rates: 24 + 4 + 4 + 8 =
// 40.
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S) == 40);
struct KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
};

// Stream items.
struct KSALLOCATOR_FRAMING {
    ULONG RequirementsFlags;
    ULONG PoolType;
    ULONG Frames;
    ULONG FrameSize;
    ULONG FileAlignment;
    ULONG Reserved;
};
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24);
struct KSPROPERTY_DROPPEDFRAMES_CURRENT_S {
    KSPROPERTY Property;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG AverageFrameSize;
};
// 24 + two 8-byte counts + a 4-byte size make 44, padded to 48 for the 8-byte members.
static_assert(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) == 48);
