// Picture settings through the driver's property sets.
#include "property_panel.h"

#include <optional>
#include <span>

#include "driver_host/status_text.h"
#include "user/host_directory.h"
#include "capture_client/format_list.h"
#include "capture_client/property_catalogue.h"
#include "capture_client/property_client.h"

namespace camweb {
namespace {

constexpr std::chrono::seconds kStreamWait{10};

std::span<const KSPROPERTY_SET> Sets(const capture::DeviceDescription& device)
{
    return {device.propertySets, device.propertySetCount};
}

// The announced default when it lies in the announced range: the driver announces 1 for the
// mains frequency (50..70 Hz), which no setting can take.
std::optional<LONG> UsableDefault(const capture::PropertyRange& range)
{
    if (!range.defaultValue || *range.defaultValue < range.minimum || *range.defaultValue > range.maximum)
        return std::nullopt;
    return range.defaultValue;
}

}  // namespace

bool PropertyPanel::Connect(std::string& why)
{
    if (link_) return true;
    const std::string host = devproto::HostDirectory(runtimeRoot_, {}, why);
    if (host.empty()) return false;
    bool missing = false;
    link_ = capture::SocketLink::Connect(host, why, missing);
    if (!link_) return false;
    const NTSTATUS status = capture::DescribeDevice(*link_, device_);
    if (!NT_SUCCESS(status)) {
        why = "no stream information: " + driverhost::StatusText(status);
        link_.reset();
        return false;
    }
    return true;
}

bool PropertyPanel::Describe(nlohmann::json& settings, std::string& why)
{
    std::lock_guard lock(mutex_);
    if (!Connect(why)) return false;
    settings = nlohmann::json::array();
    for (const capture::NamedProperty& property : capture::NamedProperties()) {
        const auto range = capture::FindRange(Sets(device_), *property.set, property.id);
        if (!range) continue;  // not offered by this driver
        capture::PropertyValue value;
        const NTSTATUS status = capture::GetProperty(*link_, property, value);
        if (status == STATUS_DEVICE_NOT_CONNECTED) link_.reset();
        if (!NT_SUCCESS(status)) {
            why = std::string(property.name) + " is unreadable: " + driverhost::StatusText(status);
            return false;
        }
        nlohmann::json entry = {{"name", property.name},
                                {"meaning", property.meaning},
                                {"minimum", range->minimum},
                                {"maximum", range->maximum},
                                {"step", range->step},
                                {"value", value.value},
                                {"automatic", property.hasAutomatic && value.Automatic()},
                                {"hasAutomatic", property.hasAutomatic}};
        const auto standard = UsableDefault(*range);
        entry["default"] = standard ? nlohmann::json(*standard) : nlohmann::json();
        settings.push_back(std::move(entry));
    }
    return true;
}

bool PropertyPanel::Apply(const std::string& text, std::string& why)
{
    capture::PropertySetting setting;
    if (!capture::ParseSetting(text, Sets(device_), setting, why)) return false;
    const NTSTATUS status = capture::SetProperty(*link_, setting);
    if (status == STATUS_DEVICE_NOT_CONNECTED) link_.reset();
    if (!NT_SUCCESS(status)) {
        why = std::string(setting.property->name) + " was not set: " + driverhost::StatusText(status);
        return false;
    }
    return true;
}

bool PropertyPanel::Set(const std::string& name, const nlohmann::json& value, std::string& why)
{
    std::string text;
    if (value.is_number_integer()) {
        text = name + "=" + std::to_string(value.get<long long>());
    } else if (value.is_string() && value.get<std::string>() == "auto") {
        text = name + "=auto";
    } else {
        why = "a setting's value is a whole number or \"auto\"";
        return false;
    }
    if (!live_.Demand(kStreamWait, why)) return false;
    std::lock_guard lock(mutex_);
    return Connect(why) && Apply(text, why);
}

bool PropertyPanel::ResetDefaults(std::string& why)
{
    if (!live_.Demand(kStreamWait, why)) return false;
    std::lock_guard lock(mutex_);
    if (!Connect(why)) return false;
    // Changing the speed mode makes the camera start over, so it is sent only when it differs.
    // Every other default is sent as it is: right after the stream starts, a value read back may
    // not yet be the one the driver restores from the store, and skipping it lost the reset.
    const capture::NamedProperty* speedMode = capture::FindProperty("speed-mode");
    for (const capture::NamedProperty& property : capture::NamedProperties()) {
        const auto range = capture::FindRange(Sets(device_), *property.set, property.id);
        const auto standard = range ? UsableDefault(*range) : std::nullopt;
        if (!standard) continue;
        capture::PropertyValue current;
        if (&property == speedMode && NT_SUCCESS(capture::GetProperty(*link_, property, current)) &&
            current.value == *standard)
            continue;
        const std::string name = property.name;
        if (!Apply(name + "=" + std::to_string(*standard), why)) return false;
        // A setting the camera can control itself (white balance) starts out automatic.
        if (property.hasAutomatic && !Apply(name + "=auto", why)) return false;
    }
    return true;
}

}  // namespace camweb
