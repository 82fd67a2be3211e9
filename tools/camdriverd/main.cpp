// camdriverd: the driver host. Loads the driver with one camera attached (the simulated one, or a
// real one through libusb with --usb), plays the stream class's initialize toward it, and serves
// its device objects as sockets in the runtime directory until SIGTERM or SIGINT; then
// uninitializes the device and exits.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "capture_client/embedded_host.h"
#include "capture_client/embedded_link.h"
#include "capture_client/simulated_camera_options.h"
#include "device_server.h"
#include "instance.h"
#include "driver_host/driver_host.h"
#include "kernel/libusb_backend.h"
#include "kernel/pool.h"
#include "log.h"
#include "runtime_directory.h"
#include "service_status.h"
#include "user/host_directory.h"
#include "user/socket_io.h"

namespace {

using camdriverd::Level;
using camdriverd::Log;

struct Settings {
    std::string runtimeDir;
    std::string instance = devproto::kDefaultInstance;
    std::string registry;
    capture::SimulatedCameraSettings camera;
    bool storedPictures = true;
    std::string usb;
    bool detachKernelDriver = false;
};

// How long the simulated camera drops off the bus for a glitch (SIGUSR1).
constexpr auto kGlitch = camera::Micros(100000);

// The USB device the driver host attaches: the real camera through libusb with --usb, else the
// simulated camera (kept in `simulated`, for the signals that drive it). Null with the exit code
// in `code` when it cannot be had.
std::shared_ptr<kernel::UsbDeviceBackend> Device(const Settings& s, std::shared_ptr<kernel::SimUsbBackend>& simulated,
                                                 int& code)
{
    if (s.usb.empty()) {
        capture::HostOptions options;
        options.camera.storedPictures = s.storedPictures;
        if (std::string error; !capture::ApplySimulatedCameraSettings(s.camera, options, error)) {
            Log(Level::Error, "%s", error.c_str());
            code = 2;
            return nullptr;
        }
        simulated = capture::MakeSimulatedCamera(options);
        return simulated;
    }
    const auto selector = kernel::UsbDeviceSelector::Parse(s.usb);
    if (!selector) {
        Log(Level::Error, "'%s': name the camera as VID:PID (e.g. 5a56:5053) or BUS/DEV (e.g. 1/7)", s.usb.c_str());
        code = 2;
        return nullptr;
    }
    kernel::LibusbOptions usb;
    usb.device = *selector;
    usb.detachKernelDriver = s.detachKernelDriver;
    std::string error;
    std::shared_ptr<kernel::UsbDeviceBackend> device(kernel::LibusbBackend::Open(usb, error));
    if (!device) {
        Log(Level::Error, "%s", error.c_str());
        code = 1;
    }
    return device;
}

int Serve(const Settings& s, const sigset_t& signals)
{
    // One host per instance directory: that is settled before the driver loads.
    std::string error;
    std::error_code ignored;
    const std::filesystem::path root = std::filesystem::absolute(devproto::RuntimeDirectory(s.runtimeDir), ignored);
    auto directory = camdriverd::OpenInstanceDirectory(root.lexically_normal().string(), s.instance, error);
    if (!directory) {
        Log(Level::Error, "%s", error.c_str());
        return 1;
    }
    int code = 0;
    std::shared_ptr<kernel::SimUsbBackend> simulated;
    std::shared_ptr<kernel::UsbDeviceBackend> device = Device(s, simulated, code);
    if (!device) return code;
    const std::string camera = camdriverd::DeviceIdText(*device) + (simulated ? " simulated" : " usb " + s.usb);
    if (!directory->WriteFile(devproto::kCameraInfoFile, camera))
        Log(Level::Warning, "cannot write %s/%s", directory->path().c_str(), devproto::kCameraInfoFile);
    std::unique_ptr<driverhost::DriverHost> host = driverhost::DriverHost::Start(
        {camdriverd::InstanceStorePath(s.instance, s.registry)}, std::move(device), error);
    if (!host) {
        Log(Level::Error, "%s", error.c_str());
        return 1;
    }
    capture::EmbeddedLink link(*host);
    std::unique_ptr<camdriverd::DeviceServer> server =
        camdriverd::DeviceServer::Start(link, std::move(directory), error);
    if (!server) {
        Log(Level::Error, "%s", error.c_str());
        return 1;
    }
    Log(Level::Info, "ready: camera %s, instance %s", camera.c_str(), s.instance.c_str());
    camdriverd::ServiceStatus::Ready(camera + ", instance " + s.instance);
    while (true) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if ((signal == SIGUSR1 || signal == SIGUSR2) && !simulated) {
            Log(Level::Warning, "%s ignored: it drives the simulated camera, and this host serves a real one",
                signal == SIGUSR1 ? "SIGUSR1" : "SIGUSR2");
        } else if (signal == SIGUSR1) {
            Log(Level::Info, "SIGUSR1: the simulated camera glitches");
            simulated->camera().glitch(kGlitch);
        } else if (signal == SIGUSR2) {
            Log(Level::Info, "SIGUSR2: the simulated camera is unplugged");
            simulated->camera().unplug();
        } else {
            // There is no configuration to read again: a hang-up ends the host as SIGTERM does.
            Log(Level::Info, "%s",
                signal == SIGHUP   ? "SIGHUP: nothing to reload; stopping"
                : signal == SIGINT ? "SIGINT: stopping"
                                   : "SIGTERM: stopping");
            camdriverd::ServiceStatus::Stopping();
            break;
        }
    }
    server.reset();
    host.reset();
    simulated.reset();
    const long outstanding = kernel::PoolOutstandingAllocations();
    Log(outstanding == 0 ? Level::Info : Level::Warning, "stopped; pool allocations outstanding: %ld", outstanding);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    CLI::App app{"The camera's driver host: loads the capture driver with one camera and serves its "
                 "device objects as Unix-domain sockets (capture, and the still-image device while the driver "
                 "has it) to camcap, toycam and the camera API library."};
    app.footer(std::string("Runtime root: --runtime-dir, else $") + devproto::kRuntimeDirVariable +
               ", else $XDG_RUNTIME_DIR/camdriver, else /run/camdriver; it and ROOT/INSTANCE are created with "
               "mode 0750 when missing.\n"
               "Sockets have mode 0660: this user, root and members of the socket's group may connect.\n"
               "Signals: SIGTERM/SIGINT/SIGHUP stop cleanly; SIGUSR1 makes the simulated camera glitch, SIGUSR2 "
               "unplugs it.\nLog lines go to standard error.");
    app.add_option("--runtime-dir", s.runtimeDir, "root of the device sockets; this host's are in ROOT/INSTANCE");
    app.add_option("--instance", s.instance,
                   "name of this host (one per camera), chosen by clients with --camera; e.g. the USB port path")
        ->capture_default_str();
    app.add_option("--registry", s.registry,
                   "registry store of the settings (default $XDG_STATE_HOME/camdriver/registry.db for the instance "
                   "'default', registry-INSTANCE.db beside it for any other)");
    capture::AddSimulatedCameraOptions(app, s.camera,
                                       "seed of the simulated camera's noise, faults and stored pictures");
    app.add_option("--usb", s.usb,
                   "a real camera through libusb, VID:PID or BUS/DEV as lsusb prints them, or the port path "
                   "BUS-PORT[.PORT...] as the kernel names it (default: the simulated camera)");
    app.add_flag("--detach-kernel-driver", s.detachKernelDriver,
                 "with --usb: unbind a kernel driver that holds the camera's interface");
    app.add_flag("!--no-stored-pictures", s.storedPictures, "start the simulated camera with an empty picture memory");
    CLI11_PARSE(app, argc, argv);
    // Every thread started from here on leaves these signals to the main thread's sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away while its reply is written must not end the host.
    signal(SIGPIPE, SIG_IGN);
    return Serve(s, signals);
}
