// Device property get and set requests carrying one value record.
#include "capture_client/property_client.h"

#include "driver/port_contract.h"

namespace capture {
namespace {

struct Exchange {
    KSPROPERTY_VALUE_S value{};
    STREAM_PROPERTY_DESCRIPTOR descriptor{};
};

NTSTATUS Send(EmbeddedHost& host, const NamedProperty& property, ULONG type, LONG value, ULONG flags,
              PropertyValue* answer)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->value.Property = {*property.set, property.id, type};
    exchange->value.Value = value;
    exchange->value.Flags = flags;
    exchange->descriptor = {&exchange->value.Property, 0, &exchange->value, sizeof(exchange->value),
                            sizeof(exchange->value)};
    auto request =
        host.NewDeviceRequest(type == KSPROPERTY_TYPE_GET ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY);
    request->srb.CommandData.PropertyInfo = &exchange->descriptor;
    const NTSTATUS status = host.Run(request, kRequestLimit, exchange);
    if (NT_SUCCESS(status) && answer != nullptr) {
        if (request->srb.ActualBytesTransferred < kValuePropertyBytes) return STATUS_NO_MATCH;
        answer->value = exchange->value.Value;
        answer->flags = exchange->value.Flags;
    }
    return status;
}

}  // namespace

NTSTATUS GetProperty(EmbeddedHost& host, const NamedProperty& property, PropertyValue& value)
{
    return Send(host, property, KSPROPERTY_TYPE_GET, 0, 0, &value);
}

NTSTATUS SetProperty(EmbeddedHost& host, const PropertySetting& setting)
{
    const NamedProperty& property = *setting.property;
    LONG value = setting.value;
    if (setting.automatic) {
        PropertyValue current;
        const NTSTATUS status = GetProperty(host, property, current);
        if (!NT_SUCCESS(status)) return status;
        value = current.value;
    }
    // The driver's own set carries no flags; the standard sets say who controls the value.
    const bool custom = IsEqualGUID(*property.set, PROPSETID_CUSTOM);
    const ULONG flags = custom ? 0 : setting.automatic ? KSPROPERTY_FLAGS_AUTO : KSPROPERTY_FLAGS_MANUAL;
    return Send(host, property, KSPROPERTY_TYPE_SET, value, flags, nullptr);
}

}  // namespace capture
