// toycam's commands over the API library; each returns the program's exit code.
#pragma once

#include <string>
#include <vector>

#include "file_names.h"
#include "picture_formats.h"

namespace toycam {

struct GetOptions {
    std::string which;  // a selection ("all", "1-3,7", "5-"), numbered as `toycam list` shows; empty with fetchNew: all
    std::string folder = ".";
    std::string pattern = kDefaultPattern;
    PictureFormat format = PictureFormat::Png;
    bool skipExisting = false;
    bool forceOverwrite = false;
    std::string size;       // empty: each picture at its own size; else "1280x960", "800x600" or "640x480"
    bool fetchNew = false;  // only what was not fetched before from this camera
    bool toStdout = false;  // one picture to standard output
};

struct CaptureOptions {
    std::string output = "capture.png";
    std::string size = "640x480";
    int warmupFrames = 5;
    bool forceOverwrite = false;
};

int ListCommand(bool json);
int GetCommand(const GetOptions& options);
int DeleteAllCommand(bool yes);
int CaptureCommand(const CaptureOptions& options);
int SettingsCommand(const std::vector<std::string>& assignments);
int InfoCommand();

}  // namespace toycam
