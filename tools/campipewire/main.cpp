// campipewire: the camera as a PipeWire video source for every desktop app. A per-user bridge,
// client of the driver host camdriverd (through its capture socket) and of the user's PipeWire.
#include <signal.h>

#include <spa/utils/result.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "bridge.h"
#include "kernel/log.h"
#include "user/host_directory.h"
#include "user/socket_io.h"

namespace {

using kernel::Log;
using Level = kernel::LogLevel;

// Shown as the node's human-readable description through NodeIdentity.
constexpr const char* kDescription = "ZV dual-mode USB camera";

// Handed as user data to the signal and core-error callbacks; exitCode is what Run returns once
// the loop stops.
struct Loop {
    pw_main_loop* main = nullptr;
    int exitCode = 0;
};

void OnSignal(void* data, int signal)
{
    auto* loop = static_cast<Loop*>(data);
    Log(Level::Info, "%s: stopping", signal == SIGINT ? "SIGINT" : "SIGTERM");
    // The signal sources belong to this loop, so this runs on the loop thread. Quitting makes
    // pw_main_loop_run return, which destroys the bridge.
    pw_main_loop_quit(loop->main);
}

void OnCoreError(void* data, uint32_t id, int, int res, const char* message)
{
    auto* loop = static_cast<Loop*>(data);
    // Errors on objects other than the core are ignored here.
    if (id != PW_ID_CORE) return;
    Log(Level::Error, "PipeWire: %s (%s)", message, spa_strerror(res));
    // The daemon went away: the user's session ends or restarts, and so does the bridge.
    if (res == -EPIPE) {
        loop->exitCode = 1;
        pw_main_loop_quit(loop->main);
    }
}

// Teardown runs in reverse order of setup: bridge, listener, core, context, loop.
int Run(const std::string& hostDir)
{
    Loop loop;
    loop.main = pw_main_loop_new(nullptr);
    if (loop.main == nullptr) {
        Log(Level::Error, "cannot make a PipeWire loop");
        return 1;
    }
    pw_loop* pwLoop = pw_main_loop_get_loop(loop.main);
    pw_loop_add_signal(pwLoop, SIGINT, OnSignal, &loop);
    pw_loop_add_signal(pwLoop, SIGTERM, OnSignal, &loop);
    pw_context* context = pw_context_new(pwLoop, nullptr, 0);
    pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (core == nullptr) {
        Log(Level::Error, "cannot reach the user's PipeWire daemon: %s", std::strerror(errno));
        if (context) pw_context_destroy(context);
        pw_main_loop_destroy(loop.main);
        return 1;
    }
    // The hook keeps a pointer to this table, so it is static and outlives the listener.
    static const pw_core_events kCoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = OnCoreError;
        return events;
    }();
    spa_hook coreListener{};
    pw_core_add_listener(core, &coreListener, &kCoreEvents, &loop);
    {
        // The node is named after the host's instance: the same camera gets the same node.
        const std::string instance = std::filesystem::path(hostDir).filename().string();
        const campipewire::NodeIdentity identity{campipewire::NodeName(instance), kDescription};
        // Scoped so the bridge is destroyed, and its node removed, before the core is
        // disconnected.
        campipewire::Bridge bridge(pwLoop, core, identity, hostDir);
        Log(Level::Info, "ready: the camera of %s becomes PipeWire node %s", hostDir.c_str(), identity.name.c_str());
        pw_main_loop_run(loop.main);
    }
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(loop.main);
    Log(Level::Info, "stopped");
    return loop.exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string runtimeDir, camera;
    CLI::App app{"The camera as a PipeWire video source (media class Video/Source, role Camera) for browsers, "
                 "video-call apps and OBS: a client of the driver host camdriverd and of the user's PipeWire."};
    app.footer(std::string("Runtime root: --runtime-dir, else $") + devproto::kRuntimeDirVariable +
               ", else $XDG_RUNTIME_DIR/camdriver, else /run/camdriver. The camera: --camera, else $" +
               devproto::kCameraVariable +
               ", else the only running driver host.\n"
               "The camera runs only while a consumer streams from the node; the first consumer fixes the format "
               "that later consumers share.\nSignals: SIGTERM/SIGINT remove the node and stop. Log lines go to "
               "standard error.");
    app.add_option("--runtime-dir", runtimeDir, "root of the driver hosts' sockets");
    app.add_option("--camera", camera, "the camera (driver host instance) to publish");
    CLI11_PARSE(app, argc, argv);
    // Every thread started from here on (PipeWire's own included) leaves these to the loop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a closed socket then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    const std::string hostDir = devproto::HostDirectory(runtimeDir, camera, error);
    if (hostDir.empty()) {
        Log(Level::Error, "%s", error.c_str());
        // Exit code 2 marks a camera that could not be chosen; Run returns 1 for PipeWire
        // failures.
        return 2;
    }
    // pw_init comes before any PipeWire call, and pw_deinit only after Run has torn everything
    // down.
    pw_init(&argc, &argv);
    const int result = Run(hostDir);
    pw_deinit();
    return result;
}
