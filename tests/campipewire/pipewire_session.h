// Test support: a private PipeWire session (its own runtime directory, session bus, pipewire and
// wireplumber), the driver host and the bridge as processes, and PipeWire's command-line clients.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_process.h"

namespace campipewire::test {

using camdriverd::test::ChildProcess;
using namespace std::chrono_literals;

// True once `condition` holds, polled until `limit` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Everything lives in one temporary folder (mode 0700) that is removed at the end; every process
// started is stopped by its pid.
class PipewireSession {
public:
    // Starts the session bus, pipewire and wireplumber with this process's environment pointed at
    // them; false with `error` set when one does not come up.
    bool Start(std::string& error);
    ~PipewireSession();

    const std::filesystem::path& folder() const { return folder_; }
    // A program run to its end within `limit`: its exit status (nullopt when it did not end).
    std::optional<int> Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                           std::string* output = nullptr);
    // Every object as pw-dump shows it.
    nlohmann::json Dump();
    // The node with this node.name, when there is one.
    std::optional<nlohmann::json> FindNode(const std::string& name);

private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> bus_, pipewire_, wireplumber_;
    int runs_ = 0;
};

}  // namespace campipewire::test
