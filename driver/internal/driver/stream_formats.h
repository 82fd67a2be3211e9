// The capture pin's constant tables: format GUIDs, the three RGB24 video data ranges and the frame-rate lists.
#pragma once

#include "kernel/ks.h"

extern const GUID KSDATAFORMAT_TYPE_VIDEO;
extern const GUID KSDATAFORMAT_SUBTYPE_RGB24;
extern const GUID KSDATAFORMAT_SPECIFIER_VIDEOINFO;
extern const GUID KSCATEGORY_VIDEO;
extern const GUID KSCATEGORY_CAPTURE;
extern const GUID PINNAME_VIDEO_CAPTURE;
extern const GUID KSMEDIUMSETID_Standard;

// Rows: 0 = 640 x 480, 1 = 320 x 240, 2 = 160 x 120 (the still-image side only).
constexpr int kStreamFormatRows = 3;
constexpr int kOfferedFormats = 2;
extern const KS_DATARANGE_VIDEO StreamFormat[kStreamFormatRows];
extern const KS_DATARANGE_VIDEO* const StreamFormatsArray[kOfferedFormats];

// Frame intervals (100-ns units) of 10, 15, 20 and 25 frames per second.
constexpr int kFrameRateCount = 4;
extern const LONGLONG SupportedFrameRates_VGA[kFrameRateCount];
extern const LONGLONG SupportedFrameRates_QVGA[kFrameRateCount];
