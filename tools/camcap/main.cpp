// camcap: live capture from the camera through the capture driver, reached through the driver
// host (camdriverd) when one runs, else hosted in this process with the simulated camera. Lists
// formats, captures to YUV4MPEG2 / raw BGR / PNG, reads and changes the camera settings (kept in
// the registry for the next run).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "bgr_image.h"
#include "capture_client/capture_stream.h"
#include "capture_client/embedded_host.h"
#include "capture_client/simulated_camera_options.h"
#include "capture_client/format_list.h"
#include "capture_client/property_client.h"
#include "capture_client/socket_link.h"
#include "driver_host/status_text.h"
#include "capture_stats.h"
#include "failure_words.h"
#include "png_file.h"
#include "real_time_frames.h"
#include "user/host_directory.h"
#include "user/host_probe.h"
#include "user/socket_io.h"
#include "y4m_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kHundredNs = 1e7;  // frame intervals are in 100-ns units
// Reads in a row that bring no picture before the capture is called off.
constexpr int kEmptyReadLimit = 10;

struct Settings {
    bool list = false;
    std::string size = "640x480";
    int frames = 0;
    double seconds = 0;
    double fps = 0;
    std::string y4m;
    bool raw = false;
    std::string pngDir;
    std::string still;
    std::vector<std::string> set;
    bool getProperties = false;
    std::string registry;
    capture::SimulatedCameraSettings camera;
    bool connect = false;
    bool embedded = false;
    std::string runtimeDir;
    std::string cameraName;  // --camera: which driver host
    bool listCameras = false;
    bool cameraOptions = false;  // any of the simulated camera's options was given
};

std::FILE* g_info = stdout;  // stderr when stdout carries video
// Set by Ctrl-C / SIGTERM: the pending read is cancelled, the capture ends, and the stream
// still closes, so the settings of this run are saved.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void RequestStop(int)
{
    g_stop.store(true);
}

void InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A player that quits closes the pipe: the write then fails and the capture ends cleanly.
    signal(SIGPIPE, SIG_IGN);
}

void Fail(const std::string& message)
{
    std::fprintf(stderr, "camcap: %s\n", message.c_str());
}

void PrintFormats(capture::DriverLink& link, const capture::DeviceDescription& device)
{
    for (const capture::VideoFormat& format : device.formats) {
        std::fprintf(g_info, "%dx%d RGB24 (%u bytes): %.1f to %.1f fps, default %.1f fps\n", format.width,
                     format.height, format.imageSize, kHundredNs / static_cast<double>(format.maxFrameInterval),
                     kHundredNs / static_cast<double>(format.minFrameInterval),
                     kHundredNs / static_cast<double>(format.defaultFrameInterval));
        std::vector<LONGLONG> intervals;
        const NTSTATUS status = capture::ListFrameRates(link, format, intervals);
        if (!NT_SUCCESS(status)) {
            std::fprintf(g_info, "  frame rate list unavailable: %s\n", driverhost::StatusText(status).c_str());
            continue;
        }
        // Only rates that can be asked for with --fps at this size are offered.
        std::fprintf(g_info, "  listed frame rates:");
        for (LONGLONG interval : capture::IntervalsInRange(format, intervals)) {
            std::fprintf(g_info, " %.0f", kHundredNs / static_cast<double>(interval));
        }
        std::fprintf(g_info, " fps\n");
    }
}

bool PrintProperties(capture::DriverLink& link, std::span<const KSPROPERTY_SET> sets)
{
    bool ok = true;
    for (const capture::NamedProperty& property : capture::NamedProperties()) {
        capture::PropertyValue value;
        const NTSTATUS status = capture::GetProperty(link, property, value);
        const auto range = capture::FindRange(sets, *property.set, property.id);
        if (!NT_SUCCESS(status)) {
            std::fprintf(g_info, "%-14s unreadable: %s\n", property.name, driverhost::StatusText(status).c_str());
            ok = false;
            continue;
        }
        std::string mode = property.hasAutomatic ? (value.Automatic() ? " (auto)" : " (manual)") : "";
        std::fprintf(g_info, "%-14s %6d%-9s", property.name, value.value, mode.c_str());
        if (range) std::fprintf(g_info, "  range %d..%d", range->minimum, range->maximum);
        if (range && range->step > 1) std::fprintf(g_info, " step %u", range->step);
        std::fprintf(g_info, "%s%s\n", *property.meaning ? "  " : "", property.meaning);
    }
    return ok;
}

// Applies every setting; each one is read back so the user sees what the driver made of it.
bool ApplySettings(capture::DriverLink& link, const std::vector<capture::PropertySetting>& settings)
{
    for (const capture::PropertySetting& setting : settings) {
        const NTSTATUS status = capture::SetProperty(link, setting);
        if (!NT_SUCCESS(status)) {
            Fail(std::string(setting.property->name) +
                 " not set: " + camcap::FailureWords(camcap::Step::Setting, status));
            return false;
        }
        capture::PropertyValue now;
        if (NT_SUCCESS(capture::GetProperty(link, *setting.property, now))) {
            std::fprintf(g_info, "%s set: now %d%s\n", setting.property->name, now.value,
                         setting.property->hasAutomatic && now.Automatic() ? " (auto)" : "");
        }
    }
    return true;
}

class Outputs {
public:
    bool Open(const Settings& s, int width, int height, LONGLONG interval)
    {
        width_ = width;
        height_ = height;
        pngDir_ = s.pngDir;
        still_ = s.still;
        raw_ = s.raw;
        if (!pngDir_.empty()) {
            std::error_code error;
            std::filesystem::create_directories(pngDir_, error);
            if (error) {
                Fail("cannot create " + pngDir_ + ": " + error.message());
                return false;
            }
        }
        if (!s.y4m.empty()) {
            file_ = s.y4m == "-" ? stdout : std::fopen(s.y4m.c_str(), "wb");
            if (file_ == nullptr) {
                Fail("cannot write " + s.y4m);
                return false;
            }
            ownsFile_ = file_ != stdout;
            y4m_ = std::make_unique<camcap::Y4mWriter>(file_, width, height, 10'000'000u,
                                                       static_cast<std::uint32_t>(interval));
        }
        return true;
    }
    ~Outputs()
    {
        if (ownsFile_) std::fclose(file_);
    }
    // The picture goes `copies` times into the YUV4MPEG2 stream and the raw output (both keep
    // real time), once into every other output.
    bool Write(const std::vector<std::uint8_t>& image, int index, std::int64_t copies)
    {
        if (y4m_ && !y4m_->WriteFrame(image)) {
            Fail("writing the YUV4MPEG2 stream failed");
            return false;
        }
        if (raw_) {
            camcap::BottomUpToTopDownBgr(image, width_, height_, rawRows_);
            if (!WriteRaw()) return false;
        }
        if (!Repeat(copies - 1)) return false;
        if (!pngDir_.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame_%05d.png", index);
            if (!WritePng(pngDir_ + name, image)) return false;
        }
        last_ = image;
        return true;
    }
    // The last picture `count` more times into the YUV4MPEG2 stream and the raw output.
    bool Repeat(std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i) {
            if (y4m_ && !y4m_->RepeatFrame()) {
                Fail("writing the YUV4MPEG2 stream failed");
                return false;
            }
            if (!rawRows_.empty() && !WriteRaw()) return false;
        }
        return true;
    }
    // The still is the last picture of the capture: by then exposure has settled.
    bool Finish()
    {
        if (ownsFile_ && std::fflush(file_) != 0) {
            Fail("writing the YUV4MPEG2 file failed");
            return false;
        }
        if (!still_.empty()) {
            if (last_.empty()) {
                Fail("no picture for the still " + still_);
                return false;
            }
            return WritePng(still_, last_);
        }
        return true;
    }

private:
    bool WriteRaw()
    {
        if (std::fwrite(rawRows_.data(), 1, rawRows_.size(), stdout) == rawRows_.size()) return true;
        Fail("writing raw frames to stdout failed");
        return false;
    }
    bool WritePng(const std::string& path, const std::vector<std::uint8_t>& image)
    {
        camcap::BottomUpBgrToTopDownRgb(image, width_, height_, rows_);
        if (!tools::writePng(path, width_, height_, rows_)) {
            Fail("cannot write " + path);
            return false;
        }
        return true;
    }
    int width_ = 0, height_ = 0;
    std::string pngDir_, still_;
    bool raw_ = false;
    std::vector<std::uint8_t> rawRows_;  // the last raw frame, top row first
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    std::unique_ptr<camcap::Y4mWriter> y4m_;
    std::vector<std::uint8_t> rows_, last_;
};

// Frames a recording of `seconds` holds at the stream's frame interval (0 = no time limit).
std::int64_t FramesFor(double seconds, LONGLONG interval)
{
    if (seconds <= 0 || interval <= 0) return 0;
    return std::max<std::int64_t>(1, std::llround(seconds * kHundredNs / static_cast<double>(interval)));
}

// Reads until enough pictures or time; prints a progress line for long captures. The time of a
// --seconds capture runs from its first picture, and the YUV4MPEG2 stream repeats pictures for
// the intervals the driver dropped, so that it plays as long as the capture took.
bool Capture(capture::CaptureStream& stream, const Settings& s, Outputs& outputs, camcap::CaptureStats& stats)
{
    const bool progress = isatty(STDERR_FILENO) && (s.seconds > 2 || s.frames > 60);
    const auto duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
    const Clock::time_point start = Clock::now();
    Clock::time_point end{};  // set by the first picture
    camcap::RealTimeFrames timeline(s.frames > 0 ? 0 : FramesFor(s.seconds, stream.frameInterval()));
    // The driver copies the first frame after a start without decoding it: that picture is skipped.
    std::vector<std::uint8_t> image;
    bool first = true;
    LONGLONG firstTime = 0;
    int emptyInARow = 0;
    Clock::time_point lastProgress = start;
    stats.Start(start);
    // Until the first picture the time does not run: a camera that sends none ends the capture
    // through the empty-read limit.
    while (!g_stop && !timeline.full() &&
           (s.frames > 0 ? stats.pictures() < s.frames : stats.pictures() == 0 || Clock::now() < end)) {
        const capture::ReadResult read = stream.Read(image, driverhost::kRequestLimit, &g_stop);
        if (read.status == STATUS_CANCELLED && g_stop) break;
        if (!NT_SUCCESS(read.status)) {
            Fail("a read failed: " + camcap::FailureWords(camcap::Step::Read, read.status));
            return false;
        }
        if (first && read.dataUsed > 0) {
            first = false;
            stats.Start(Clock::now());
            continue;
        }
        if (!stats.Count(read, Clock::now())) {
            if (++emptyInARow >= kEmptyReadLimit) {
                Fail("the camera delivers no pictures");
                return false;
            }
            continue;
        }
        emptyInARow = 0;
        if (stats.pictures() == 1) {
            end = Clock::now() + duration;
            firstTime = read.presentationTime;
        }
        if (!outputs.Write(image, stats.pictures(), timeline.Copies(read.pictureNumber))) return false;
        if (progress && Clock::now() - lastProgress >= std::chrono::seconds(1)) {
            lastProgress = Clock::now();
            std::fprintf(stderr, "\r%s   ", stats.Summary().c_str());
        }
    }
    if (progress) std::fprintf(stderr, "\n");
    // The last picture stays on screen until the capture ended.
    const LONGLONG interval = stream.frameInterval();
    const LONGLONG elapsed = stream.ClockTime() - firstTime;
    return interval <= 0 || elapsed < 0 || outputs.Repeat(timeline.Padding(elapsed / interval + 1));
}

void ReportWritten(const Settings& s, const camcap::CaptureStats& stats)
{
    if (stats.pictures() == 0) {
        std::fprintf(g_info, "no pictures were captured, so nothing was written\n");
        return;
    }
    if (!s.y4m.empty() && s.y4m != "-") std::fprintf(g_info, "wrote %s\n", s.y4m.c_str());
    if (!s.pngDir.empty()) std::fprintf(g_info, "wrote %d PNG files to %s\n", stats.pictures(), s.pngDir.c_str());
    if (!s.still.empty()) std::fprintf(g_info, "wrote %s\n", s.still.c_str());
}

// The driver host when one serves the chosen camera (always with --connect), else the driver
// in this process (always with --embedded).
bool ReachDriver(const Settings& s, const capture::HostOptions& options,
                 std::unique_ptr<capture::EmbeddedHost>& embedded, std::unique_ptr<capture::SocketLink>& remote)
{
    std::string error;
    if (!s.embedded) {
        const std::string dir = devproto::HostDirectory(s.runtimeDir, s.cameraName, error);
        if (dir.empty()) {
            Fail(error);
            return false;
        }
        // A camera asked for by name is that camera or none: never the simulated one instead.
        const char* chosen = std::getenv(devproto::kCameraVariable);
        const bool named = !s.cameraName.empty() || (chosen != nullptr && *chosen != '\0');
        bool missing = false;
        remote = capture::SocketLink::Connect(dir, error, missing);
        if (!remote && (s.connect || named || !missing)) {
            // The host can tell why better than the socket's error can.
            const std::string why = devproto::HostStateWords(devproto::ProbeHost(dir), dir);
            Fail((why.empty() ? error : why) + (s.connect ? " (--embedded hosts the driver here)" : ""));
            return false;
        }
        if (remote) {
            // The camera and its settings are the host's: options that would change them here are refused.
            if (s.cameraOptions) {
                Fail("the simulated camera is camdriverd's: give --scene, --illuminance, --seed and --fault to it, "
                     "or use --embedded");
                remote.reset();
                return false;
            }
            std::string store;
            const NTSTATUS status = remote->StorePath(store);
            if (status == devproto::kRefusedNotAllowed || status == devproto::kRefusedBusy) {
                Fail(devproto::HostStateWords(status == devproto::kRefusedBusy ? devproto::HostState::Busy
                                                                               : devproto::HostState::NotAllowed,
                                              dir));
                remote.reset();
                return false;
            }
            std::error_code ignored;
            if (!s.registry.empty() && !store.empty() &&
                std::filesystem::weakly_canonical(s.registry, ignored) !=
                    std::filesystem::weakly_canonical(store, ignored)) {
                Fail("the driver host at " + dir + " keeps its settings in " + store + ", not in " + s.registry +
                     " (use --embedded for a store of your own)");
                remote.reset();
                return false;
            }
            return true;
        }
    }
    embedded = capture::EmbeddedHost::Start(options, error);
    if (!embedded) Fail(error);
    return embedded != nullptr;
}

int Run(const Settings& s)
{
    if (s.listCameras) {
        const std::string root = devproto::RuntimeDirectory(s.runtimeDir);
        const std::string hosts = devproto::DescribeRunningHosts(root);
        std::fputs(hosts.empty() ? ("no camera is served in " + root + "\n").c_str() : hosts.c_str(), stdout);
        return 0;
    }
    capture::HostOptions options;
    options.registryPath = s.registry;
    options.camera.storedPictures = false;
    if (std::string error; !capture::ApplySimulatedCameraSettings(s.camera, options, error)) {
        Fail(error);
        return 2;
    }
    int width = 0, height = 0;
    if (!capture::ParseSize(s.size, width, height)) {
        Fail("'" + s.size + "' is not a size like 640x480");
        return 2;
    }

    std::string error;
    std::unique_ptr<capture::EmbeddedHost> embedded;
    std::unique_ptr<capture::SocketLink> remote;
    if (!ReachDriver(s, options, embedded, remote)) return 1;
    capture::DriverLink& link = remote ? static_cast<capture::DriverLink&>(*remote) : *embedded;
    capture::DeviceDescription device;
    NTSTATUS status = capture::DescribeDevice(link, device);
    if (!NT_SUCCESS(status)) {
        Fail("no stream information: " + driverhost::StatusText(status));
        return 1;
    }
    const std::span<const KSPROPERTY_SET> sets(device.propertySets, device.propertySetCount);
    std::vector<capture::PropertySetting> settings;
    for (const std::string& text : s.set) {
        capture::PropertySetting setting;
        if (!capture::ParseSetting(text, sets, setting, error)) {
            Fail(error);
            return 2;
        }
        settings.push_back(setting);
    }
    if (s.list) {
        PrintFormats(link, device);
        return 0;
    }
    const capture::VideoFormat* format = capture::FindFormat(device, width, height);
    if (format == nullptr) {
        Fail("the camera offers no " + s.size + " format (see --list)");
        return 2;
    }
    LONGLONG interval = format->defaultFrameInterval;
    if (s.fps > 0) {
        interval = static_cast<LONGLONG>(kHundredNs / s.fps + 0.5);
        if (interval < format->minFrameInterval || interval > format->maxFrameInterval) {
            char text[120];
            std::snprintf(text, sizeof text, "%.2f fps is outside %.1f..%.1f fps for %s", s.fps,
                          kHundredNs / static_cast<double>(format->maxFrameInterval),
                          kHundredNs / static_cast<double>(format->minFrameInterval), s.size.c_str());
            Fail(text);
            return 2;
        }
    }
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    status = capture::NegotiateFormat(link, *format, negotiated);
    if (!NT_SUCCESS(status)) {
        Fail("the driver did not agree on " + s.size + ": " + driverhost::StatusText(status));
        return 1;
    }
    const bool capturing = s.frames > 0 || s.seconds > 0;
    std::unique_ptr<capture::CaptureStream> stream =
        capture::CaptureStream::Open(link, negotiated, interval, error, &status);
    if (!stream && !capturing && status == STATUS_UNSUCCESSFUL && (!settings.empty() || s.getProperties)) {
        // Another program holds the stream: the settings go to its stream through the device's
        // property requests, and its close keeps them in the store as every close does.
        std::fprintf(g_info, "another program is streaming: the settings are those of its stream\n");
        if (!ApplySettings(link, settings)) return 1;
        return s.getProperties && !PrintProperties(link, sets) ? 1 : 0;
    }
    if (!stream) {
        Fail(NT_SUCCESS(status) ? error
                                : "the stream did not open: " + camcap::FailureWords(camcap::Step::Open, status));
        return 1;
    }
    // Settings reach the camera only while it streams: run first, then set.
    status = stream->SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status)) {
        Fail("the stream did not start: " + camcap::FailureWords(camcap::Step::Start, status));
        return 1;
    }
    if (!ApplySettings(link, settings)) return 1;
    if (s.getProperties && !PrintProperties(link, sets)) return 1;

    int result = 0;
    if (capturing) {
        Outputs outputs;
        camcap::CaptureStats stats;
        if (!outputs.Open(s, stream->width(), stream->height(), stream->frameInterval())) return 1;
        if (!Capture(*stream, s, outputs, stats) || !outputs.Finish()) result = 1;
        std::fprintf(g_info, "%dx%d at %.1f fps requested: %s\n", stream->width(), stream->height(),
                     kHundredNs / static_cast<double>(stream->frameInterval()), stats.Summary().c_str());
        // After a failure no output is reported as written: it may be cut short or missing.
        if (result == 0) ReportWritten(s, stats);
    }
    // Closing saves the settings to the registry for the next run.
    status = stream->Close();
    if (!NT_SUCCESS(status)) {
        Fail("closing the stream failed: " + driverhost::StatusText(status));
        result = 1;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    CLI::App app{"Live capture from the camera through the capture driver: the driver host camdriverd when one "
                 "runs, else the driver hosted in this process with the simulated camera."};
    app.footer("Examples:\n"
               "  camcap --list\n"
               "  camcap --seconds 5 --y4m video.y4m --still last.png\n"
               "  camcap --size 320x240 --frames 100 --y4m - | ffplay -\n"
               "  camcap --raw --seconds 10 | ffplay -f rawvideo -pixel_format bgr24 -video_size 640x480 -\n"
               "  camcap --set brightness=160 --set white-balance=auto --get-properties\n"
               "Raw frames are 24-bit BGR with the top row first (the driver's bottom-up rows are flipped).\n"
               "Settings changed here are kept in the registry and apply to the next capture.");
    app.add_flag("--list", s.list, "list the formats and frame rates the camera offers");
    app.add_option("--size", s.size, "picture size: 640x480 or 320x240")->capture_default_str();
    auto* frames = app.add_option("--frames", s.frames, "capture this many frames")->check(CLI::Range(1, 1000000));
    app.add_option("--seconds", s.seconds, "capture for this many seconds")
        ->check(CLI::Range(0.1, 86400.0))
        ->excludes(frames);
    app.add_option("--fps", s.fps, "frame rate to ask for (default: the format's default)")
        ->check(CLI::Range(0.1, 100.0));
    app.add_option("--y4m", s.y4m, "write YUV4MPEG2 (4:4:4, BT.601 limited range) to this file; - for stdout");
    app.add_flag("--raw", s.raw,
                 "write raw BGR24 frames, top row first, to stdout; play with: "
                 "ffplay -f rawvideo -pixel_format bgr24 -video_size WxH -");
    app.add_option("--png", s.pngDir, "write every frame as a PNG file into this folder");
    app.add_option("--still", s.still, "write the last frame as a PNG file");
    app.add_option("--set", s.set,
                   "change a setting, name=value (repeatable): " + capture::PropertyNameList() +
                       "; white-balance also takes 'auto'");
    app.add_flag("--get-properties", s.getProperties, "print every setting with its range");
    app.add_option("--registry", s.registry,
                   "registry store of the settings (default $XDG_STATE_HOME/camdriver/registry.db)");
    auto* connect = app.add_flag("--connect", s.connect, "use the driver host (camdriverd); fail when none runs");
    app.add_flag("--embedded", s.embedded, "host the driver and the simulated camera in this process")
        ->excludes(connect);
    app.add_option("--runtime-dir", s.runtimeDir,
                   std::string("runtime root of the driver hosts' sockets (default $") + devproto::kRuntimeDirVariable +
                       ", else $XDG_RUNTIME_DIR/camdriver, else /run/camdriver)");
    app.add_option("--camera", s.cameraName,
                   std::string("the driver host (camera) to use, by its instance name (default $") +
                       devproto::kCameraVariable + ", else the only one running)");
    app.add_flag("--list-cameras", s.listCameras, "list the running driver hosts with their camera's ids");
    capture::AddSimulatedCameraOptions(app, s.camera, "seed of the simulated camera's noise and faults");
    CLI11_PARSE(app, argc, argv);
    s.cameraOptions = capture::SimulatedCameraOptionsGiven(app);
    if (s.raw && s.y4m == "-") {
        Fail("--raw and --y4m - both want stdout");
        return 2;
    }
    if (s.raw || s.y4m == "-") g_info = stderr;
    InstallSignalHandlers();
    if (!s.list && s.frames == 0 && s.seconds == 0 &&
        (s.raw || !s.y4m.empty() || !s.pngDir.empty() || !s.still.empty())) {
        s.seconds = 3;
    }
    const int exit = Run(s);
    // What went to standard output must have arrived: a full disk or closed pipe is an error.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Fail(std::string("cannot write to standard output: ") + std::strerror(errno != 0 ? errno : EIO));
        return exit == 0 ? 1 : exit;
    }
    return exit;
}
