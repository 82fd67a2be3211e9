// What a client of the capture driver exchanges with it through the stream-class port: the buffer
// of a capture read, the property-set GUIDs and item ids, and the request data of the properties.
#pragma once

#include <cstddef>

#include "kernel/ks.h"
#include "kernel/stream_class.h"

// A capture read's buffer: the stream header and behind it the frame-information record
// (the 64 media-specific bytes the stream object asks the stream class for).
struct CaptureHeader {
    KSSTREAM_HEADER header;
    KS_FRAME_INFO frameInfo;
};
static_assert(sizeof(KS_FRAME_INFO) == 64);
static_assert(offsetof(CaptureHeader, frameInfo) == sizeof(KSSTREAM_HEADER));

// Property sets.
inline constexpr GUID PROPSETID_VIDPROCAMP = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_CAMERACONTROL = {
    0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_VIDEOCONTROL = {
    0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID PROPSETID_CUSTOM = {0x95749060, 0x8205, 0x11D6, {0xB1, 0xD0, 0x00, 0x10, 0xB5, 0xAF, 0x44, 0xD4}};
inline constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID PROPSETID_VIDEOCONTROL_DROPPEDFRAMES = {
    0xC6E13344, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID KSPROPTYPESETID_General = {
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

// Item ids.
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS = 0;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_CONTRAST = 1;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_HUE = 2;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SATURATION = 3;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SHARPNESS = 4;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_GAMMA = 5;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE = 7;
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
constexpr LONG KSPROPERTY_FLAGS_MANUAL = 0x0002;

// Request data of the VideoProcAmp, CameraControl and custom items (40 bytes on the wire).
struct KSPROPERTY_VALUE_S {
    KSPROPERTY Property;
    LONG Value;
    ULONG Flags;
    ULONG Capabilities;
};
constexpr ULONG kValuePropertyBytes = 40;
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
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S) == 56);
struct KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG RangeIndex;
    SIZE Dimensions;
};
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
static_assert(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) == 48);
