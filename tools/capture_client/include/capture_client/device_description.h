// The capture pin's formats and the device's property sets, as the stream information gives them.
#pragma once

#include <memory>
#include <vector>

#include "kernel/ks.h"

namespace capture {

struct VideoFormat {
    int width = 0;
    int height = 0;
    ULONG imageSize = 0;
    LONGLONG minFrameInterval = 0;  // 100-ns units
    LONGLONG maxFrameInterval = 0;
    LONGLONG defaultFrameInterval = 0;
    KS_DATARANGE_VIDEO range{};  // the offered range, as the driver announced it
};

// The format an offered range describes.
VideoFormat FormatOfRange(const KS_DATARANGE_VIDEO& range);

struct DeviceDescription {
    std::vector<VideoFormat> formats;
    // The device's property sets as the stream information announced them.
    const KSPROPERTY_SET* propertySets = nullptr;
    ULONG propertySetCount = 0;
    // Keeps the property sets alive when they are a copy (received from the driver host).
    std::shared_ptr<const void> storage;
};

}  // namespace capture
