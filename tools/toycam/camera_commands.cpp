// `toycam delete-all`, `capture`, `settings` and `info`.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "camera_session.h"
#include "commands.h"
#include "output_file.h"
#include "camera_library.h"

namespace toycam {
namespace {

// One entry per value of the 10-value property block that GetProperty fills and SetProperty takes:
// entry k of kSettings names values[k] in SettingsCommand.
struct Setting {
    const char* name;
    // Index into the ranges that ColourDefaults fills; with -1 the setting is checked against 0 to
    // 65535 instead.
    int colourDefault;  // row of the colour-default table with its range, -1 for none
};

// The property block's order.
constexpr std::array<Setting, 10> kSettings{{
    {"brightness", 0},
    {"contrast", 1},
    {"hue", 2},
    {"saturation", 3},
    {"sharpness", 4},
    {"gamma", 5},
    {"white-balance", 6},
    {"auto-white-balance", -1},
    {"exposure-unit", -1},
    {"exposure-balance", -1},
}};

// Row names of the 9 ranges, in the order ColourDefaults decodes them; the first seven are the
// rows that kSettings entries 0 to 6 point at.
constexpr std::array<const char*, 9> kColourDefaultNames{
    "brightness", "contrast", "hue", "saturation", "sharpness", "gamma", "white-balance", "flicker-hz", "exposure"};

// One decoded row of the colour-default block, in the order its three words appear.
struct Range {
    int32_t minimum, maximum, standard;
};

// Reads the 112-byte block (28 little-endian 32-bit words) and takes row r from words 1+3r, 2+3r
// and 3+3r; word 0 is not read. Row 0 uses bytes 4 to 15, row 8 uses words 25 to 27, which are
// bytes 100 to 111 and end exactly at the block's end. False when the library does not return 1,
// leaving `ranges` as it was.
bool ColourDefaults(std::array<Range, 9>& ranges)
{
    uint8_t block[112];
    if (Camera().GetColorDefault(block) != 1) return false;
    // The top byte is shifted as uint32_t because a byte promoted to int and shifted by 24 would
    // overflow a signed int when its high bit is set.
    auto value = [&](int i) {
        return static_cast<int32_t>(block[4 * i] | (block[4 * i + 1] << 8) | (block[4 * i + 2] << 16) |
                                    (static_cast<uint32_t>(block[4 * i + 3]) << 24));
    };
    for (int row = 0; row < 9; ++row) ranges[row] = {value(1 + 3 * row), value(2 + 3 * row), value(3 + 3 * row)};
    return true;
}

// Accepts only text that std::stol uses completely: "12x" stops after 2 of 3 characters and is
// refused. Empty or non-numeric text throws invalid_argument and too large a number throws
// out_of_range; both give false.
bool ParseInt(const std::string& text, long& value)
{
    try {
        std::size_t used = 0;
        value = std::stol(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Mode 1 is the still-camera mode, the one whose stored pictures are counted and erased. The count
// is read before asking, so the prompt can say how many will go.
int DeleteAllCommand(bool yes)
{
    CameraSession session;
    if (!session.Start(0, 1)) return kExitCameraError;
    int32_t count = 0;
    if (Camera().DSC_GetPicNum(&count) != 1) return CameraError("the camera did not say how many pictures it holds");
    if (!yes) {
        std::fprintf(stderr, "Delete all %d stored pictures and clips from the camera? [y/N] ", count);
        // Any answer but yes, or none at all, leaves the pictures; a terminal and a pipe alike.
        std::string answer;
        // End of input, as from an empty pipe, counts as no answer and deletes nothing.
        if (!std::getline(std::cin, answer)) {
            std::fprintf(stderr, "\ntoycam: no answer: nothing deleted (--yes deletes without asking)\n");
            return kExitCameraError;
        }
        // Only exactly "y", "Y" or "yes" deletes; "YES" or "y " with a trailing space is refused.
        if (answer != "y" && answer != "Y" && answer != "yes") {
            std::fprintf(stderr, "toycam: nothing deleted\n");
            return kExitCameraError;
        }
    }
    if (Camera().DSC_EraseAll() != 1) return CameraError("the camera did not erase its pictures");
    // The count printed is the one read before erasing, not one read afterwards.
    std::printf("deleted %d stored pictures and clips\n", count);
    return kExitDone;
}

int CaptureCommand(const CaptureOptions& options)
{
    // Index i is the resolution passed to Start and so to Open, and the picture is 640>>i by
    // 480>>i: index 1 gives 320x240 and index 2 gives 160x120.
    const std::array<std::string, 3> sizes{"640x480", "320x240", "160x120"};
    int resolution = -1;
    for (int i = 0; i < 3; ++i)
        if (options.size == sizes[i]) resolution = i;
    if (resolution < 0) {
        std::fprintf(stderr, "toycam: --size is 640x480, 320x240 or 160x120\n");
        return kExitUsage;
    }
    // Checked before the camera is started, so a refusal costs no session. lstat also finds a
    // symbolic link whose target is missing.
    struct stat existing {};
    if (!options.forceOverwrite && lstat(options.output.c_str(), &existing) == 0) {
        std::fprintf(stderr, "toycam: %s exists (use --force-overwrite)\n", options.output.c_str());
        return kExitCameraError;
    }
    CameraSession session;
    // Mode 0 is the PC-camera mode, which streams live pictures.
    if (!session.Start(resolution, 0)) return kExitCameraError;
    // Must match the buffer size the chosen resolution gives PC_ReadImage: 640x480 needs 921600
    // bytes.
    const int width = 640 >> resolution, height = 480 >> resolution;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 3);
    // The first frames come while the exposure still settles.
    for (int frame = 0; frame <= options.warmupFrames; ++frame) {
        // Runs warmupFrames + 1 times, each read overwriting `image`: the default of 5 reads six
        // frames and keeps the sixth.
        if (Camera().PC_ReadImage(image.data()) != 1) return CameraError("reading a live picture failed");
    }
    // The file is opened only after the picture is read, and Commit runs only once the PNG is
    // fully written, with the same overwrite choice as the check above.
    OutputFile out(options.output);
    if (!out.ok()) return CameraError(out.error());
    if (!WritePicture(out.file(), PictureFormat::Png, width, height, image))
        return CameraError("cannot write " + options.output);
    if (!out.Commit(options.forceOverwrite)) return CameraError(out.error());
    std::printf("%s: %dx%d live picture\n", options.output.c_str(), width, height);
    return kExitDone;
}

// Every assignment is checked against the names and parsed before any session starts. Two
// assignments to one name both pass, and the later one wins because changes are applied in order.
int SettingsCommand(const std::vector<std::string>& assignments)
{
    // Check the names first: a typo is a usage error, before the camera is asked.
    std::vector<std::pair<int, long>> changes;
    for (const std::string& assignment : assignments) {
        // Without '=' the find gives npos, substr then takes the whole text and may match a name,
        // so the npos test below is what rejects "brightness" on its own.
        const auto equals = assignment.find('=');
        int which = -1;
        for (int k = 0; k < 10; ++k)
            if (assignment.substr(0, equals) == kSettings[k].name) which = k;
        long value = 0;
        if (equals == std::string::npos || which < 0 || !ParseInt(assignment.substr(equals + 1), value)) {
            std::fprintf(stderr, "toycam: settings take NAME=VALUE with NAME one of:");
            for (const Setting& s : kSettings) std::fprintf(stderr, " %s", s.name);
            std::fprintf(stderr, "\n");
            return kExitUsage;
        }
        changes.emplace_back(which, value);
    }
    CameraSession session;
    if (!session.StartBare()) return kExitCameraError;
    // When the colour defaults cannot be read, haveRanges is false and every setting is checked
    // against 0 to 65535.
    std::array<Range, 9> ranges{};
    const bool haveRanges = ColourDefaults(ranges);
    int32_t values[10] = {};
    if (Camera().GetProperty(values) != 1) return CameraError("the camera did not report its settings");
    // One value out of its range stops the command before SetProperty, so no change at all reaches
    // the camera.
    for (const auto& [which, value] : changes) {
        long minimum = 0, maximum = 65535;
        if (haveRanges && kSettings[which].colourDefault >= 0) {
            minimum = ranges[kSettings[which].colourDefault].minimum;
            maximum = ranges[kSettings[which].colourDefault].maximum;
        }
        if (value < minimum || value > maximum) {
            std::fprintf(stderr, "toycam: %s is %ld to %ld\n", kSettings[which].name, minimum, maximum);
            return kExitUsage;
        }
        // Only the named entries change; the other values stay as GetProperty returned them and
        // are sent back unchanged.
        values[which] = static_cast<int32_t>(value);
    }
    // With no assignments nothing is sent, and the command only prints the current values.
    if (!changes.empty() && Camera().SetProperty(values) != 1)
        return CameraError("the camera did not take the settings");
    // Read again, so the printed values are what the camera holds after taking the change, not
    // what was asked.
    if (!changes.empty() && Camera().GetProperty(values) != 1)
        return CameraError("the camera did not report its settings");
    for (int k = 0; k < 10; ++k) std::printf("%s=%d\n", kSettings[k].name, values[k]);
    return kExitDone;
}

int InfoCommand()
{
    CameraSession session;
    if (!session.Start(0, 1)) return kExitCameraError;
    int32_t first = 0, second = 0, width = 0, height = 0, modes = 0;
    if (Camera().GetFWVersion(&first, &second) == 1) {
        std::printf("firmware: %d.%d\n", first, second);
    } else {
        std::printf("firmware: not reported\n");
    }
    // The library fills width and height; they are reused below for each live mode.
    Camera().MaxRes(&width, &height);
    std::printf("largest picture: %dx%d\n", width, height);
    // These two exports are not among those LoadCameraLibrary requires, so they may be null here.
    if (Camera().PC_GetResModeNum != nullptr && Camera().PC_GetResModeInfo != nullptr) {
        Camera().PC_GetResModeNum(&modes);
        std::printf("live modes:");
        for (int mode = 0; mode < modes; ++mode) {
            int32_t bits = 0;
            Camera().PC_GetResModeInfo(mode, &width, &height, &bits);
            std::printf(" %dx%d/%d", width, height, bits);
        }
        std::printf("\n");
    } else {
        std::printf("live modes: not described by this library build\n");
    }
    // build is 5053 or 5052, the only numbers LoadCameraLibrary accepts.
    std::printf("library: libzvqm%d\n", Camera().build);
    std::array<Range, 9> ranges{};
    if (!ColourDefaults(ranges)) return CameraError("the camera did not report its colour defaults");
    std::printf("%-14s %8s %8s %8s\n", "colour", "minimum", "maximum", "default");
    for (int row = 0; row < 9; ++row)
        std::printf("%-14s %8d %8d %8d\n", kColourDefaultNames[row], ranges[row].minimum, ranges[row].maximum,
                    ranges[row].standard);
    return kExitDone;
}

}  // namespace toycam
