// What the bridge knows of the camera behind camdriverd: the sizes it streams with their frame
// rates, and the picture controls it publishes with their ranges and values.
#pragma once

#include <cstdint>
#include <vector>

#include "capture_client/property_catalogue.h"
#include "kernel/ks.h"

namespace campipewire {

struct OfferedSize {
    int width = 0;
    int height = 0;
    LONGLONG defaultInterval = 0;     // 100-ns units
    std::vector<LONGLONG> intervals;  // the listed frame intervals this size allows
};

// One picture control: a driver setting published as a PipeWire property.
struct Control {
    std::uint32_t spaId = 0;  // SPA_PROP_*
    const capture::NamedProperty* property = nullptr;
    capture::PropertyRange range;
    LONG value = 0;
};

struct CameraInfo {
    std::vector<OfferedSize> sizes;
    std::vector<Control> controls;
};

// The stream a consumer asked for, as the driver opens it.
struct StreamChoice {
    int width = 0;
    int height = 0;
    LONGLONG interval = 0;  // 100-ns units
};

// A control value a PipeWire client asked for.
struct ControlChange {
    std::uint32_t spaId = 0;
    LONG value = 0;
};

}  // namespace campipewire
