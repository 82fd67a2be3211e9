// The simulated camera's command-line options (--scene, --illuminance, --seed, --fault), as camcap
// and camdriverd take them.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "capture_client/embedded_host.h"

namespace capture {

struct SimulatedCameraSettings {
    std::string scene = "chart";
    double illuminance = 1.0;
    std::uint64_t seed = 1;
    std::vector<std::string> faults;  // "kind=probability"
};

// What a fault option looks like, for messages and help.
inline constexpr const char* kFaultKinds = "lost-packet, empty-packet, corrupt-packet, transfer-error";

// Adds the four options to `app`, filling `settings`; `seedHelp` says what the seed drives.
void AddSimulatedCameraOptions(CLI::App& app, SimulatedCameraSettings& settings, const std::string& seedHelp);
// True when the command line gave any of them.
bool SimulatedCameraOptionsGiven(const CLI::App& app);
// Puts the settings into the host's camera and fault options; false, with the message, for a
// fault that is not a known kind with a probability in 0..1.
bool ApplySimulatedCameraSettings(const SimulatedCameraSettings& settings, HostOptions& options, std::string& error);

// False for anything but a known kind and a probability in 0..1.
bool ParseFault(const std::string& text, FaultRate& rate);

}  // namespace capture
