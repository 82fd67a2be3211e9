// camweb: a local web page for the camera (live view, picture settings, stored pictures), a client
// of the driver host camdriverd.
#include <CLI/CLI.hpp>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "camera_library.h"
#include "frame_hub.h"
#include "gallery.h"
#include "kernel/log.h"
#include "kernel/thread_name.h"
#include "live_source.h"
#include "property_panel.h"
#include "user/host_directory.h"
#include "user/socket_io.h"
#include "web_server.h"

namespace {

constexpr int kJpegQuality = 80;
// From SIGTERM or SIGINT to the end of the process at the latest.
constexpr std::chrono::milliseconds kExitLimit{700};

void Log(kernel::LogLevel level, const std::string& text)
{
    kernel::Log(level, "camweb: %s", text.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"camweb: a local web page for the camera: live view, picture settings and stored pictures.\n"
                 "It is a client of camdriverd; open the address it prints in a browser."};
    std::string listen = "127.0.0.1:8080";
    std::string runtimeDir;
    int library = 5053;
    int lingerMs = 3000;
    camweb::ServerOptions options;
    app.add_option("--listen", listen,
                   "ADDRESS:PORT to serve on (port 0: any free one); another address than 127.0.0.1 only when "
                   "named, and requests must then name it")
        ->capture_default_str();
    app.add_option("--runtime-dir", runtimeDir,
                   std::string("runtime root of the driver hosts' sockets (default $") + devproto::kRuntimeDirVariable +
                       ", else $XDG_RUNTIME_DIR/camdriver, else /run/camdriver)");
    std::string camera;
    app.add_option("--camera", camera,
                   std::string("the driver host (camera) to use, by its instance name (default $") +
                       devproto::kCameraVariable + ", else the only one running)");
    app.add_option("--max-viewers", options.maxViewers, "live views served at once; more are refused")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    app.add_option("--library", library, "camera library build for stored pictures: 5053 or 5052")
        ->check(CLI::IsMember({5053, 5052}))
        ->capture_default_str();
    app.add_option("--linger-ms", lingerMs,
                   "how long the live stream stays open after its last use, so other programs can have the "
                   "camera afterwards")
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    if (std::string why; !camweb::ParseListenAddress(listen, options.listen, why)) {
        Log(kernel::LogLevel::Error, why);
        return 2;
    }
    // Each viewer holds a worker; the rest serve the page and its requests.
    options.threads = options.maxViewers + 4;

    // The live view, the settings and the camera library all find the driver host from the
    // environment: the runtime root, and the camera $CAMDRIVER_CAMERA names, else the only one
    // running. The host itself may start later, so only the name is checked here.
    if (!camera.empty()) {
        if (!devproto::ValidInstanceName(camera)) {
            Log(kernel::LogLevel::Error, "'" + camera + "' cannot be a camera's name (letters, digits, _ - . : @)");
            return 2;
        }
        setenv(devproto::kCameraVariable, camera.c_str(), 1);
    }
    const std::string dir = devproto::RuntimeDirectory(runtimeDir);
    if (!runtimeDir.empty()) setenv(devproto::kRuntimeDirVariable, runtimeDir.c_str(), 1);
    std::string libraryError;
    if (!toycam::LoadCameraLibrary(library, libraryError))
        Log(kernel::LogLevel::Warning, "stored pictures are not available: " + libraryError);

    // Signals are taken by one thread; every other thread starts with them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    camweb::FrameHub hub;
    camweb::LiveSource live(runtimeDir, hub, std::chrono::milliseconds(lingerMs), kJpegQuality);
    camweb::PropertyPanel settings(runtimeDir, live);
    camweb::Gallery gallery(live, libraryError);
    camweb::WebServer server(options, hub, live, settings, gallery);
    std::string why;
    if (!server.Bind(why)) {
        Log(kernel::LogLevel::Error, why);
        return 1;
    }
    live.Start();
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;  // under doneMutex: main has closed everything
    std::thread signalThread([&] {
        kernel::NameThisThread("signal-wait");
        const timespec poll{0, 100'000'000};
        std::unique_lock lock(doneMutex);
        while (!done) {
            lock.unlock();
            const bool signalled = sigtimedwait(&signals, nullptr, &poll) > 0;
            lock.lock();
            if (!signalled) continue;
            Log(kernel::LogLevel::Info, "stopping");
            server.Stop();
            // The live stream's orderly close goes through the driver host, which may be slow; the
            // host closes the stream of a client that went away in any case, so camweb does not
            // wait for it beyond its exit limit.
            if (!doneChanged.wait_for(lock, kExitLimit, [&] { return done; })) {
                Log(kernel::LogLevel::Warning, "the live stream did not close in time; the driver host closes it");
                std::fflush(stderr);
                _exit(0);
            }
        }
    });
    const std::string host = options.listen.ipv6 ? "[" + options.listen.host + "]" : options.listen.host;
    std::printf("camweb: serving http://%s:%d/ (driver hosts under %s)\n", host.c_str(), server.port(), dir.c_str());
    std::fflush(stdout);
    const bool served = server.Serve();
    live.Stop();
    {
        std::lock_guard lock(doneMutex);
        done = true;
    }
    doneChanged.notify_all();
    signalThread.join();
    if (!served) {
        Log(kernel::LogLevel::Error, "the web server stopped unexpectedly");
        return 1;
    }
    return 0;
}
