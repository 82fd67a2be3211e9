// The camera's picture settings for the page: each with its range and default as the driver
// announces them, read, changed and reset through the capture socket's device properties.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "capture_client/device_description.h"
#include "capture_client/socket_link.h"
#include "live_source.h"

namespace camweb {

// Thread-safe: requests are served one at a time under `mutex_`.
class PropertyPanel {
public:
    PropertyPanel(std::string runtimeRoot, LiveSource& live) : runtimeRoot_(std::move(runtimeRoot)), live_(live) {}

    // [{name, meaning, minimum, maximum, step, default, value, automatic, hasAutomatic}, ...]
    bool Describe(nlohmann::json& settings, std::string& why);
    // `value` is a whole number in the setting's range, or "auto" where the setting has it. The
    // driver takes settings only while the camera streams, so the stream is started for it.
    bool Set(const std::string& name, const nlohmann::json& value, std::string& why);
    // Every setting that announces a usable default goes back to it (white balance to automatic).
    bool ResetDefaults(std::string& why);

private:
    bool Connect(std::string& why);                         // under `mutex_`
    bool Apply(const std::string& text, std::string& why);  // under `mutex_`

    const std::string runtimeRoot_;  // as LiveSource's
    LiveSource& live_;
    std::mutex mutex_;
    std::unique_ptr<capture::SocketLink> link_;
    capture::DeviceDescription device_;
};

}  // namespace camweb
