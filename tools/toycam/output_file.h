// A file that appears under its final name only when it is complete: written nameless (or
// under a hidden temporary name) in the target folder, then linked or renamed into place.
#pragma once

#include <cstdio>
#include <string>

namespace toycam {

class OutputFile {
public:
    // Opens the nameless file in the folder of `finalPath`; check ok() and error().
    explicit OutputFile(std::string finalPath);
    // Anything not committed is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool ok() const { return file_ != nullptr; }
    std::FILE* file() const { return file_; }
    const std::string& error() const { return error_; }
    // The system's error number of the failure, 0 before one.
    int errorNumber() const { return errorNumber_; }

    // Flushes, syncs and gives the file its final name. Without `overwrite` an existing file of
    // that name is left alone and the commit fails.
    bool Commit(bool overwrite);

private:
    bool Fail(const std::string& what);
    void Discard();

    std::string finalPath_;
    std::string temporaryPath_;  // empty when the file has no name yet
    std::FILE* file_ = nullptr;
    std::string error_;
    int errorNumber_ = 0;
};

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);
// Whether anything (a link included) has this name.
bool PathExists(const std::string& path);
// "the disk is full (...)" for a full disk or quota, else the system's words for `error`.
std::string WriteErrorText(int error);

}  // namespace toycam
