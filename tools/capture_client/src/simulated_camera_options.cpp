// The simulated camera's command-line options.
#include "capture_client/simulated_camera_options.h"

#include <cstdlib>
#include <cstring>

namespace capture {

namespace {

// These must be the same names that AddSimulatedCameraOptions registers, because
// SimulatedCameraOptionsGiven checks only the names in this list.
constexpr const char* kOptionNames[] = {"--scene", "--illuminance", "--seed", "--fault"};

}  // namespace

// CLI11 writes parsed values straight into the fields of settings, so the values already held
// there are the defaults, and capture_default_str shows them in the help text.
void AddSimulatedCameraOptions(CLI::App& app, SimulatedCameraSettings& settings, const std::string& seedHelp)
{
    app.add_option("--scene", settings.scene, "what the simulated camera sees")
        ->check(CLI::IsMember({"chart", "photo"}))
        ->capture_default_str();
    app.add_option("--illuminance", settings.illuminance, "scene light for the simulated camera, 1 = room light")
        ->check(CLI::Range(0.01, 100.0))
        ->capture_default_str();
    app.add_option("--seed", settings.seed, seedHelp)->capture_default_str();
    app.add_option("--fault", settings.faults,
                   std::string("simulated camera fault, kind=probability (repeatable): ") + kFaultKinds);
}

// Returns true as soon as any one of the four options appears on the command line, even when it is
// given with its default value.
bool SimulatedCameraOptionsGiven(const CLI::App& app)
{
    for (const char* name : kOptionNames) {
        if (app.count(name) > 0) return true;
    }
    return false;
}

bool ApplySimulatedCameraSettings(const SimulatedCameraSettings& settings, HostOptions& options, std::string& error)
{
    options.camera.seed = settings.seed;
    // Any scene other than "photo" maps to the colour chart; the IsMember check limits parsed
    // input to "chart" or "photo".
    options.camera.scene = settings.scene == "photo" ? camera::SceneKind::Photograph : camera::SceneKind::ColourChart;
    options.camera.illuminance = settings.illuminance;
    // Faults are appended to options.faults; when a bad entry returns false, the camera fields and
    // the earlier faults have already been written.
    for (const std::string& text : settings.faults) {
        FaultRate rate{};
        if (!ParseFault(text, rate)) {
            error = "'" + text + "': write a fault as kind=probability, kind one of " + kFaultKinds;
            return false;
        }
        options.faults.push_back(rate);
    }
    return true;
}

bool ParseFault(const std::string& text, FaultRate& rate)
{
    struct Kind {
        const char* name;
        camera::Fault fault;
    };
    static constexpr Kind kKinds[] = {{"lost-packet", camera::Fault::LostPacket},
                                      {"empty-packet", camera::Fault::EmptyPacket},
                                      {"corrupt-packet", camera::Fault::CorruptPacket},
                                      {"transfer-error", camera::Fault::TransferError}};
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    char* end = nullptr;
    const std::string number = text.substr(equals + 1);
    const double probability = std::strtod(number.c_str(), &end);
    // The probability is checked before the kind, and the negated comparison also refuses NaN:
    // "lost-packet=0.25" passes, while "lost-packet=1.5" and "lost-packet=" fail.
    if (number.empty() || end != number.c_str() + number.size() || !(probability >= 0 && probability <= 1))
        return false;
    for (const Kind& kind : kKinds) {
        // The prefix compare combined with the length test requires an exact name, so
        // "lost-packet-x=0.1" matches no kind.
        if (text.compare(0, equals, kind.name) == 0 && equals == std::strlen(kind.name)) {
            rate = {kind.fault, probability};
            return true;
        }
    }
    return false;
}

}  // namespace capture
