// What the capture pin offers: its formats from the stream information, the frame rates of the
// video-control property, and a format agreed through the data intersection.
#pragma once

#include <string>
#include <vector>

#include "capture_client/device_description.h"
#include "capture_client/driver_link.h"
#include "kernel/ks.h"

namespace capture {

// Asks for the stream information (120 bytes) and copies out the offered formats.
NTSTATUS DescribeDevice(DriverLink& link, DeviceDescription& description);

// The frame intervals (100-ns units) the video-control property lists for a format.
NTSTATUS ListFrameRates(DriverLink& link, const VideoFormat& format, std::vector<LONGLONG>& intervals);

// The listed frame intervals that the format's range allows, in list order: the driver lists
// the same rates for every size, some of them outside a size's range.
std::vector<LONGLONG> IntervalsInRange(const VideoFormat& format, const std::vector<LONGLONG>& intervals);

// The format the driver makes of the offered range (data intersection): the data format
// header and video-info header, with the image size the driver computed.
NTSTATUS NegotiateFormat(DriverLink& link, const VideoFormat& format, KS_DATAFORMAT_VIDEOINFOHEADER& result);

// The offered format of this size, or null.
const VideoFormat* FindFormat(const DeviceDescription& description, int width, int height);

// "640x480" → width and height; false for anything else.
bool ParseSize(const std::string& text, int& width, int& height);

}  // namespace capture
