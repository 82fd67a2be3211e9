// A headless PipeWire session of the test's own, stopped by pid.
#include "pipewire_session.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

namespace campipewire::test {

// The condition is checked before the deadline and the 50 ms sleep. So a condition that is already
// true returns at once, and one last check follows the final sleep.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool PipewireSession::Start(std::string& error)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "campipewire-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a mutable string.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "no temporary folder";
        return false;
    }
    folder_ = pattern;
    // owner_all replaces the mode with 0700, which the XDG runtime directory rules require of a
    // runtime folder.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    const std::filesystem::path runtime = folder_ / "xdg";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    for (const char* sub : {"config", "state"}) std::filesystem::create_directory(folder_ / sub);
    // Every client started from here on meets this session, not the user's.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    const std::string bus = "unix:path=" + (runtime / "bus").string();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    // Cleared so that no client follows an inherited setting to another PipeWire instance or
    // driver host.
    for (const char* name : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "CAMDRIVER_RUNTIME_DIR", "CAMDEV_REGISTRY"}) {
        unsetenv(name);
    }

    // --nofork keeps the daemon as the child process, so it can be signalled by its pid.
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
        folder_ / "dbus.log");
    // The bus socket file appearing shows that the daemon is listening.
    if (!WaitUntil([&] { return std::filesystem::exists(runtime / "bus"); }, 5s)) {
        error = "the session bus did not start: " + bus_->Output();
        return false;
    }
    pipewire_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/pipewire"}, folder_ / "pipewire.log");
    // pipewire-0 is PipeWire's default socket name in the runtime directory.
    if (!WaitUntil([&] { return std::filesystem::exists(runtime / "pipewire-0"); }, 5s)) {
        error = "pipewire did not start: " + pipewire_->Output();
        return false;
    }
    wireplumber_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/wireplumber"}, folder_ / "wireplumber.log");
    // WirePlumber is there once it has exported its own objects (its second connection).
    const bool ready = WaitUntil(
        [&] {
            for (const nlohmann::json& object : Dump()) {
                const nlohmann::json props =
                    object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
                if (props.value("application.name", "") == "WirePlumber [export]") return true;
            }
            return false;
        },
        10s);
    if (!ready) error = "wireplumber did not start: " + wireplumber_->Output();
    return ready;
}

PipewireSession::~PipewireSession()
{
    // Processes are stopped in the reverse order of starting: SIGTERM first, then SIGKILL if one
    // has not ended within 3 s.
    for (auto* process : {&wireplumber_, &pipewire_, &bus_}) {
        if (!*process) continue;
        (*process)->Signal(SIGTERM);
        if (!(*process)->Wait(3s)) (*process)->Signal(SIGKILL);
        process->reset();
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        // The error_code overload stops a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::optional<int> PipewireSession::Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                        std::string* output)
{
    // Each run gets its own numbered log file in the folder.
    ChildProcess process(argv, folder_ / ("run-" + std::to_string(++runs_) + ".log"));
    const std::optional<int> status = process.Wait(limit);
    if (output != nullptr) *output = process.Output();
    return status;
}

nlohmann::json PipewireSession::Dump()
{
    std::string text;
    // A timeout gives nullopt, which also differs from 0, so a hung pw-dump reads as an empty
    // dump.
    if (Run({"/usr/bin/pw-dump", "--no-colors"}, 5s, &text) != 0) return nlohmann::json::array();
    // Parsing without exceptions turns bad text into a discarded value, which is not an array and
    // so becomes an empty one.
    nlohmann::json dump = nlohmann::json::parse(text, nullptr, false);
    return dump.is_array() ? dump : nlohmann::json::array();
}

std::optional<nlohmann::json> PipewireSession::FindNode(const std::string& name)
{
    for (const nlohmann::json& object : Dump()) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const nlohmann::json props =
            object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        if (props.value("node.name", "") == name) return object;
    }
    return std::nullopt;
}

}  // namespace campipewire::test
