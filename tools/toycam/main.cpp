// toycam: the camera's stored pictures, live pictures and settings through the camera API library.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "camera_library.h"
#include "camera_session.h"
#include "commands.h"

int main(int argc, char** argv)
{
    using namespace toycam;
    CLI::App app{"toycam: download, delete and take pictures with the dual-mode camera, and change its settings.\n"
                 "Exit codes: 0 done, 1 camera or I/O error, 2 usage error, 130 interrupted."};
    app.require_subcommand(1);
    int library = 5053;
    app.add_option("--library", library, "Camera library build: 5053 (current) or 5052 (earlier)")
        ->check(CLI::IsMember({5053, 5052}))
        ->capture_default_str();

    app.add_subcommand("list", "List the stored pictures and clips (number, type, size, clip frames)");

    GetOptions get;
    std::string format = "png";
    CLI::App* getCommand =
        app.add_subcommand("get", "Download stored pictures: clips as numbered PNG frames plus a y4m");
    getCommand->add_option("which", get.which, "Picture number as `toycam list` shows it, or \"all\"")->required();
    getCommand->add_option("--folder", get.folder, "Folder for the files (default: the current folder)");
    getCommand
        ->add_option("--filename", get.pattern,
                     "File name pattern: %n number (001), %i index (0), %C extension, %% percent sign")
        ->capture_default_str();
    getCommand->add_option("--format", format, "png or bmp")
        ->check(CLI::IsMember({"png", "bmp"}))
        ->capture_default_str();
    getCommand->add_option("--size", get.size, "Enlarge pictures to 1280x960, 800x600 or 640x480");
    auto* skip =
        getCommand->add_flag("--skip-existing", get.skipExisting, "Leave pictures whose file exists, unfetched");
    getCommand->add_flag("--force-overwrite", get.forceOverwrite, "Replace existing files")->excludes(skip);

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
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return kExitUsage;
    }
    get.format = format == "bmp" ? PictureFormat::Bmp : PictureFormat::Png;
    if (std::string why; !LoadCameraLibrary(library, why)) {
        std::fprintf(stderr, "toycam: %s\n", why.c_str());
        return kExitCameraError;
    }
    if (app.got_subcommand("list")) return ListCommand();
    if (app.got_subcommand(getCommand)) return GetCommand(get);
    if (app.got_subcommand(deleteCommand)) return DeleteAllCommand(yes);
    if (app.got_subcommand(captureCommand)) return CaptureCommand(capture);
    if (app.got_subcommand(settingsCommand)) return SettingsCommand(assignments);
    return InfoCommand();
}
