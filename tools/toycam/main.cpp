// toycam: the camera's stored pictures, live pictures and settings through the camera API library.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "camera_library.h"
#include "camera_session.h"
#include "commands.h"
#include "output_file.h"
#include "user/host_directory.h"
#include "user/socket_io.h"

namespace {

// The camera library reaches the host of the camera its environment names: the one asked for
// here, else the only one running. False (with the message) when that is unclear.
bool ChooseCamera(const std::string& runtimeDir, const std::string& camera)
{
    std::string error;
    // An empty result means no host could be chosen. `error` then says why.
    const std::string host = devproto::HostDirectory(runtimeDir, camera, error);
    if (host.empty()) {
        std::fprintf(stderr, "toycam: %s\n", error.c_str());
        return false;
    }
    // The runtime root is exported only when --runtime-dir was given.
    if (!runtimeDir.empty()) setenv(devproto::kRuntimeDirVariable, runtimeDir.c_str(), 1);
    // The host's folder name is exported as the camera's instance name, so the library reaches
    // this host even when several are running.
    setenv(devproto::kCameraVariable, std::filesystem::path(host).filename().c_str(), 1);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace toycam;
    CLI::App app{"toycam: download, delete and take pictures with the dual-mode camera, and change its settings.\n"
                 "Exit codes: 0 done, 1 camera or I/O error, 2 usage error, 130 interrupted."};
    app.require_subcommand(1);
    // The default build is 5053. IsMember refuses any value other than 5053 and 5052.
    int library = 5053;
    app.add_option("--library", library, "Camera library build: 5053 (current) or 5052 (earlier)")
        ->check(CLI::IsMember({5053, 5052}))
        ->capture_default_str();

    std::string runtimeDir;
    app.add_option("--runtime-dir", runtimeDir,
                   std::string("Runtime root of the driver hosts' sockets (default $") + devproto::kRuntimeDirVariable +
                       ", else $XDG_RUNTIME_DIR/camdriver, else /run/camdriver)");
    std::string camera;
    app.add_option("--camera", camera,
                   std::string("The driver host (camera) to use, by its instance name (default $") +
                       devproto::kCameraVariable + ", else the only one running)");
    CLI::App* camerasCommand = app.add_subcommand("cameras", "List the running driver hosts with their camera's ids");

    bool json = false;
    CLI::App* listCommand =
        app.add_subcommand("list", "List the stored pictures and clips (number, type, size, clip frames)");
    listCommand->add_flag("--json", json, "One JSON array of objects: number, type, width, height, bytes, frames");

    GetOptions get;
    std::string format = "png";
    CLI::App* getCommand =
        app.add_subcommand("get", "Download stored pictures: clips as numbered PNG frames plus a y4m");
    getCommand->add_option("which", get.which,
                           "Pictures as `toycam list` numbers them: 3, 1-3,7, 5- (to the last) or \"all\"");
    auto* fetchNew = getCommand->add_flag("--new", get.fetchNew,
                                          "Only what was not fetched from this camera before (with no selection: all)");
    auto* folder = getCommand->add_option("--folder", get.folder, "Folder for the files (default: the current folder)");
    auto* pattern = getCommand
                        ->add_option("--filename", get.pattern,
                                     "File name pattern: %n number (001), %i index (0), either padded as in %03n; "
                                     "%t type (picture, clip), %w width, %h height, %C extension, %% percent sign")
                        ->capture_default_str();
    getCommand->add_option("--format", format, "png or bmp")
        ->check(CLI::IsMember({"png", "bmp"}))
        ->capture_default_str();
    getCommand->add_option("--size", get.size, "Enlarge pictures to 1280x960, 800x600 or 640x480");
    auto* skip =
        getCommand->add_flag("--skip-existing", get.skipExisting, "Leave pictures whose file exists, unfetched");
    getCommand->add_flag("--force-overwrite", get.forceOverwrite, "Replace existing files")->excludes(skip);
    // --stdout cannot be combined with --new, --folder, --filename or --skip-existing.
    // --force-overwrite is allowed with it.
    getCommand
        ->add_flag("--stdout", get.toStdout,
                   "Write the one picture selected to standard output (messages go to standard error)")
        ->excludes(fetchNew)
        ->excludes(folder)
        ->excludes(pattern)
        ->excludes(skip);

    bool yes = false;
    CLI::App* deleteCommand = app.add_subcommand("delete-all", "Erase every stored picture and clip from the camera");
    deleteCommand->add_flag("--yes,-y", yes, "Do not ask first");

    CaptureOptions capture;
    CLI::App* captureCommand = app.add_subcommand("capture", "Take a live picture into a PNG file");
    captureCommand->add_option("--output,-o", capture.output, "PNG file to write")->capture_default_str();
    captureCommand->add_option("--size", capture.size, "640x480, 320x240 or 160x120")->capture_default_str();
    captureCommand->add_option("--warmup", capture.warmupFrames, "Live frames to let pass first")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    captureCommand->add_flag("--force-overwrite", capture.forceOverwrite, "Replace an existing file");

    std::vector<std::string> assignments;
    CLI::App* settingsCommand =
        app.add_subcommand("settings", "Show the camera's picture settings, or change them with NAME=VALUE");
    settingsCommand->add_option("assignments", assignments,
                                "brightness, contrast, hue, saturation, sharpness, gamma, white-balance, "
                                "auto-white-balance, exposure-unit, exposure-balance");

    app.add_subcommand("info", "Firmware, live-video modes and the colour defaults of the camera");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // Help requests exit with the code CLI11 gives them.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // CLI11 prints the parse error, but the exit code is always 2.
        app.exit(error);
        return kExitUsage;
    }
    // The value can only be "png" or "bmp" because of the IsMember check.
    get.format = format == "bmp" ? PictureFormat::Bmp : PictureFormat::Png;
    // What went to standard output must have arrived: a full disk or a closed pipe is an error.
    const auto outputArrived = [](int exit) {
        // errno is cleared so that a failing fflush leaves its own error. EIO is used when none
        // was set.
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "toycam: cannot write to standard output: %s\n",
                         WriteErrorText(errno != 0 ? errno : EIO).c_str());
            // A failed output turns a successful exit into 1. Any other exit code is kept.
            return exit == kExitDone ? kExitCameraError : exit;
        }
        return exit;
    };
    // `cameras` runs before a host is chosen and before the library is loaded, so it works with no
    // host or with several.
    if (app.got_subcommand(camerasCommand)) {
        const std::string root = devproto::RuntimeDirectory(runtimeDir);
        const std::string hosts = devproto::DescribeRunningHosts(root);
        std::fputs(hosts.empty() ? ("no camera is served in " + root + "\n").c_str() : hosts.c_str(), stdout);
        return outputArrived(kExitDone);
    }
    // An unclear or absent camera is a usage error, exit 2.
    if (!ChooseCamera(runtimeDir, camera)) return kExitUsage;
    if (std::string why; !LoadCameraLibrary(library, why)) {
        std::fprintf(stderr, "toycam: %s\n", why.c_str());
        return kExitCameraError;
    }
    // A closed pipe is a failed write, said as one, not a silent end.
    signal(SIGPIPE, SIG_IGN);
    int exit = kExitDone;
    if (app.got_subcommand(listCommand)) {
        exit = ListCommand(json);
    } else if (app.got_subcommand(getCommand)) {
        exit = GetCommand(get);
    } else if (app.got_subcommand(deleteCommand)) {
        exit = DeleteAllCommand(yes);
    } else if (app.got_subcommand(captureCommand)) {
        exit = CaptureCommand(capture);
    } else if (app.got_subcommand(settingsCommand)) {
        exit = SettingsCommand(assignments);
    } else {
        exit = InfoCommand();
    }
    // Every command's exit code passes the standard-output check.
    return outputArrived(exit);
}
