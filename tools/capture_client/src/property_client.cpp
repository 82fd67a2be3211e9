// Device property get and set requests carrying one value record.
#include "capture_client/property_client.h"

#include "driver/port_contract.h"

namespace capture {
namespace {

NTSTATUS Send(DriverLink& link, const NamedProperty& property, ULONG type, LONG value, ULONG flags,
              PropertyValue* answer)
{
    KSPROPERTY_VALUE_S record{};
    record.Property = {*property.set, property.id, type};
    record.Value = value;
    record.Flags = flags;
    // The value record goes as the property (its input) and as the value buffer.
    KSPROPERTY_VALUE_S buffer = record;
    ULONG returned = 0;
    const NTSTATUS status =
        link.Property(type == KSPROPERTY_TYPE_GET ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY,
                      {reinterpret_cast<const std::uint8_t*>(&record), sizeof record},
                      {reinterpret_cast<std::uint8_t*>(&buffer), sizeof buffer}, returned);
    if (NT_SUCCESS(status) && answer != nullptr) {
        if (returned < kValuePropertyBytes) return STATUS_NO_MATCH;
        answer->value = buffer.Value;
        answer->flags = buffer.Flags;
    }
    return status;
}

}  // namespace

NTSTATUS GetProperty(DriverLink& link, const NamedProperty& property, PropertyValue& value)
{
    return Send(link, property, KSPROPERTY_TYPE_GET, 0, 0, &value);
}

NTSTATUS SetProperty(DriverLink& link, const PropertySetting& setting)
{
    const NamedProperty& property = *setting.property;
    LONG value = setting.value;
    if (setting.automatic) {
        PropertyValue current;
        const NTSTATUS status = GetProperty(link, property, current);
        if (!NT_SUCCESS(status)) return status;
        value = current.value;
    }
    // The driver's own set carries no flags; the standard sets say who controls the value.
    const bool custom = IsEqualGUID(*property.set, PROPSETID_CUSTOM);
    const ULONG flags = custom ? 0 : setting.automatic ? KSPROPERTY_FLAGS_AUTO : KSPROPERTY_FLAGS_MANUAL;
    return Send(link, property, KSPROPERTY_TYPE_SET, value, flags, nullptr);
}

}  // namespace capture
