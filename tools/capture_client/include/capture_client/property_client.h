// Reads and changes one named camera setting through the device property requests.
#pragma once

#include "capture_client/driver_link.h"
#include "capture_client/property_catalogue.h"
#include "driver/port_contract.h"

namespace capture {

struct PropertyValue {
    LONG value = 0;
    ULONG flags = 0;  // KSPROPERTY_FLAGS_AUTO / KSPROPERTY_FLAGS_MANUAL where the set has flags
    bool Automatic() const { return (flags & KSPROPERTY_FLAGS_AUTO) != 0; }
};

NTSTATUS GetProperty(DriverLink& link, const NamedProperty& property, PropertyValue& value);
// A setting with a value is sent as manual; "auto" keeps the current value and asks for
// automatic control. The driver takes settings only while the camera streams.
NTSTATUS SetProperty(DriverLink& link, const PropertySetting& setting);

}  // namespace capture
