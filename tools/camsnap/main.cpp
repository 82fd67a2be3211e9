// camsnap: runs the simulated camera for a few seconds of camera time and writes the last live
// frames and every stored picture as PNG files, so a person can look at what the camera sends.
#include <cstdio>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "camera/frame_codec.h"
#include "camera/frame_cutter.h"
#include "camera/host_link.h"
#include "camera/sim_camera.h"
#include "camera/stored_item_reader.h"
#include "png_file.h"
#include "simple_demosaic.h"

namespace {

// Command-line settings with their defaults; `resolution` is the camera's code (1, 2 or 4) and
// `alternate` the streaming alternate setting, both passed to startVideo as single bytes.
struct Settings {
    std::string out = "camsnap-output";
    double seconds = 3;
    std::size_t frames = 4;
    int resolution = 1;
    std::string scene = "chart";
    double illuminance = 1.0;
    std::uint64_t seed = 1;
    bool raw = false;
    int alternate = 7;
};

// Demosaics the mosaic to RGB and writes it as a PNG, reporting on stdout or stderr; returns
// whether the file was written.
bool save(const std::string& path, const camera::Mosaic& mosaic)
{
    if (tools::writePng(path, mosaic.width, mosaic.height, camsnap::demosaic(mosaic))) {
        std::printf("wrote %s (%dx%d)\n", path.c_str(), mosaic.width, mosaic.height);
        return true;
    }
    std::fprintf(stderr, "camsnap: cannot write %s\n", path.c_str());
    return false;
}

// Live video: the bus carries one packet per millisecond; the last frames are decoded and saved.
int saveLiveFrames(camera::HostLink& host, const Settings& s)
{
    // !s.raw asks for compressed streaming, and the same flag later tells decodeFrame whether
    // frames are compressed, so the two must agree.
    if (!host.startVideo(static_cast<std::uint8_t>(s.resolution), static_cast<std::uint8_t>(s.alternate), !s.raw)) {
        std::fprintf(stderr, "camsnap: the camera did not start streaming\n");
        return 1;
    }
    camera::FrameCutter cutter;
    // One packet buffer is reused for every bus frame; only the first r.length bytes of a
    // successful transfer reach the cutter.
    std::vector<std::uint8_t> packet(1023);
    // One bus frame per millisecond: 3 seconds gives 3000 packets to ask for.
    const auto busFrames = static_cast<std::uint64_t>(s.seconds * 1000);
    // Starts at the bus frame after the clock's current one, so no packet is requested for a time
    // before now.
    const std::uint64_t first = static_cast<std::uint64_t>(host.clock().now() / camera::kBusFrame) + 1;
    for (std::uint64_t f = first; f < first + busFrames; ++f) {
        // The clock is set to each bus frame's time before its packet is requested, so the
        // simulated camera sees camera time advance frame by frame.
        host.clock().set(f * camera::kBusFrame);
        const camera::TransferResult r = host.camera().isochronousIn(camera::endpoint::kVideoIso, f, packet);
        if (r.ok()) cutter.feed(std::span(packet).first(r.length));
    }
    // The width comes from the resolution code: 1/2 = 0 gives 640, 2/2 = 1 gives 320 and 4/2 = 2
    // gives 160; the height is three quarters of it, for example 480.
    const int width = 640 >> (s.resolution / 2);
    const auto& frames = cutter.frames();
    std::printf("%zu frames sent in %.1f s (%llu dropped by the camera while the bus was busy)\n", frames.size(),
                s.seconds, static_cast<unsigned long long>(host.camera().framesDropped()));
    int failures = 0;
    // Keeps only the last s.frames frames: with 10 frames and 4 wanted, 6 to 9 are saved; with
    // fewer frames than wanted, all are saved.
    for (std::size_t i = frames.size() > s.frames ? frames.size() - s.frames : 0; i < frames.size(); ++i) {
        camera::Mosaic mosaic(width, width * 3 / 4);
        if (!camera::decodeFrame(frames[i].data, !s.raw, mosaic)) {
            std::fprintf(stderr, "camsnap: frame %zu does not decode\n", i);
            ++failures;
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame_%03zu.png", i);
        failures += !save(s.out + "/" + name, mosaic);
    }
    // Sends the quit command to end live streaming before the stored pictures are requested over
    // the same link.
    host.post({camera::command::kQuitAP, 0, 0, 0, 0, 0});
    return failures ? 1 : 0;
}

// Stored pictures and clips, fetched and read over the bulk pipe as the library does.
int saveStoredPictures(camera::HostLink& host, const Settings& s)
{
    // The picture count is asked for only after the dual-mode request succeeds; a failure of
    // either leaves `count` empty.
    const auto count = host.request({camera::command::kDualModeSetting, 0, 0, 0, 0, 0})
                           ? host.request({camera::command::kGetPictureNum, 0, 0, 0, 0, 0})
                           : std::nullopt;
    if (!count) {
        std::fprintf(stderr, "camsnap: no picture count\n");
        return 1;
    }
    int failures = 0;
    // The count is little-endian in the first two reply bytes: 0x05 and 0x01 give 261.
    const int pictures = (*count)[0] | (*count)[1] << 8;
    for (int n = 1; n <= pictures; ++n) {
        const auto lo = static_cast<std::uint8_t>(n & 0xFF);
        const auto hi = static_cast<std::uint8_t>(n >> 8);
        const auto type = host.request({camera::command::kGetPictureType, lo, hi, 0, 0, 0});
        const auto size = host.request({camera::command::kGetOnePicture, lo, hi, 0, 0, 0});
        if (!type || !size) {
            ++failures;
            continue;
        }
        // The item size is a 24-bit little-endian value in the reply's first three bytes.
        const std::size_t bytes = (*size)[0] | (*size)[1] << 8 | (*size)[2] << 16;
        const std::vector<std::uint8_t> data = host.readBulk(bytes);
        int width = 0, height = 0;
        camera::pictureSize((*type)[0], width, height);
        // Splits no more than the announced size, and less when readBulk returned fewer bytes.
        const auto frames = camera::splitStoredItem(std::span(data).first(std::min(bytes, data.size())));
        for (std::size_t f = 0; f < frames.size(); ++f) {
            camera::Mosaic mosaic(width, height);
            // The width stays 0 when pictureSize sets nothing for the type; such an item counts as
            // a failure and is not decoded.
            if (width == 0 || !camera::decodeFrame(frames[f].data, frames[f].compressed, mosaic)) {
                std::fprintf(stderr, "camsnap: picture %d frame %zu does not decode\n", n, f);
                ++failures;
                continue;
            }
            char name[64];  // room for any picture and frame number
            // Only an item with several frames puts a frame number in each file name.
            if (frames.size() > 1)
                std::snprintf(name, sizeof name, "picture_%02d_frame_%zu.png", n, f);
            else
                std::snprintf(name, sizeof name, "picture_%02d.png", n);
            failures += !save(s.out + "/" + name, mosaic);
        }
    }
    std::printf("%d stored pictures\n", pictures);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    CLI::App app{"Runs the simulated camera and writes its live frames and stored pictures as PNG files."};
    app.add_option("--out", s.out, "output folder")->capture_default_str();
    app.add_option("--seconds", s.seconds, "camera time to stream")
        ->check(CLI::Range(0.1, 60.0))
        ->capture_default_str();
    app.add_option("--frames", s.frames, "last live frames to save")->capture_default_str();
    app.add_option("--resolution", s.resolution, "resolution code: 1 = 640x480, 2 = 320x240, 4 = 160x120")
        ->check(CLI::IsMember({1, 2, 4}))
        ->capture_default_str();
    app.add_option("--scene", s.scene, "chart or photo")
        ->check(CLI::IsMember({"chart", "photo"}))
        ->capture_default_str();
    app.add_option("--illuminance", s.illuminance, "scene light, 1 = room light")
        ->check(CLI::Range(0.01, 100.0))
        ->capture_default_str();
    app.add_option("--seed", s.seed, "seed of noise and stored pictures")->capture_default_str();
    app.add_option("--alternate", s.alternate, "streaming alternate setting (1-7)")
        ->check(CLI::Range(1, 7))
        ->capture_default_str();
    app.add_flag("--raw", s.raw, "stream uncompressed (mode 0) instead of mode 9");
    CLI11_PARSE(app, argc, argv);

    std::error_code error;
    // The error_code overload reports failure through `error` instead of throwing.
    std::filesystem::create_directories(s.out, error);
    if (error) {
        std::fprintf(stderr, "camsnap: cannot create %s: %s\n", s.out.c_str(), error.message().c_str());
        return 1;
    }
    camera::ManualClock clock;
    camera::CameraOptions options;
    options.seed = s.seed;
    options.scene = s.scene == "photo" ? camera::SceneKind::Photograph : camera::SceneKind::ColourChart;
    options.illuminance = s.illuminance;
    camera::SimCamera cam(clock, options);
    camera::HostLink host(cam, clock);
    // Live frames come first, then stored pictures, over the same host link and clock.
    const int live = saveLiveFrames(host, s);
    const int stored = saveStoredPictures(host, s);
    // Both results are 0 or 1, so the bitwise or is 1 when either part failed.
    return live | stored;
}
