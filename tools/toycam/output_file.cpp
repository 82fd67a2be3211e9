// Files that appear only when complete.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace toycam {

// Finds the last slash: "a/b.png" gives "a", "/b.png" gives "/" because cutting at position 0
// would leave an empty folder, and "b.png" gives ".".
std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool PathExists(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link whose target is missing still counts as
    // existing.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

namespace {

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(std::string finalPath) : finalPath_(std::move(finalPath))
{
    const std::string folder = FolderOf(finalPath_);
    // O_TMPFILE creates a file with no name in the folder. Only these three errors are taken to
    // mean the file system lacks such files; any other error, such as a denied permission, goes
    // straight to Fail.
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without nameless files: a hidden name beside the final one.
        std::string pattern = folder + "/." + NameOf(finalPath_) + ".part-XXXXXX";
        // mkostemp replaces the XXXXXX inside `pattern` itself, so `pattern` then holds the
        // created name. It creates the file with mode 0600, which fchmod widens to the 0644 the
        // nameless path uses.
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            temporaryPath_ = pattern;
            fchmod(fd, 0644);
        }
    }
    if (fd < 0) {
        Fail("cannot create a file in " + folder);
        return;
    }
    file_ = fdopen(fd, "wb");
    // On the fallback path the hidden name is still set, so the destructor's Discard removes it.
    if (file_ == nullptr) {
        close(fd);
        Fail("cannot open a file in " + folder);
    }
}

OutputFile::~OutputFile()
{
    Discard();
}

bool OutputFile::Fail(const std::string& what)
{
    // Some failures leave errno at 0. EIO keeps errorNumber() non-zero once anything has failed.
    errorNumber_ = errno != 0 ? errno : EIO;
    error_ = what + ": " + WriteErrorText(errorNumber_);
    return false;
}

std::string WriteErrorText(int error)
{
    if (error == ENOSPC || error == EDQUOT) return std::string("the disk is full (") + std::strerror(error) + ")";
    return std::strerror(error);
}

void OutputFile::Discard()
{
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    // After a successful commit without `overwrite`, temporaryPath_ still names the hidden link.
    // Removing it leaves only the final name.
    if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

bool OutputFile::Commit(bool overwrite)
{
    if (file_ == nullptr) return false;
    // Syncing before any name is given means the final name never shows a file whose data is still
    // unwritten.
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) {
        Fail("cannot write " + finalPath_);
        Discard();
        return false;
    }
    bool placed = false;
    if (temporaryPath_.empty()) {
        // linkat with AT_SYMLINK_FOLLOW on the /proc entry gives the nameless file a name. It
        // fails with EEXIST when the final name is taken, which is what keeps an existing file
        // when `overwrite` is false.
        const std::string self = "/proc/self/fd/" + std::to_string(fileno(file_));
        if (!overwrite) {
            placed = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        } else {
            // Named first under a hidden name, then renamed over the old file in one step.
            const std::string hidden =
                FolderOf(finalPath_) + "/." + NameOf(finalPath_) + ".new-" + std::to_string(getpid());
            // Removes a hidden name left by an earlier process that had the same pid, so the
            // linkat below does not fail with EEXIST.
            unlink(hidden.c_str());
            placed = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (placed) temporaryPath_ = hidden;
        }
    }
    if (!temporaryPath_.empty()) {
        if (!overwrite) {
            placed = link(temporaryPath_.c_str(), finalPath_.c_str()) == 0;
        } else if (rename(temporaryPath_.c_str(), finalPath_.c_str()) == 0) {
            placed = true;
            temporaryPath_.clear();
        } else {
            placed = false;
        }
    }
    // errno still holds the error of the link or rename that failed.
    if (!placed) Fail(errno == EEXIST ? finalPath_ + " exists" : "cannot create " + finalPath_);
    Discard();
    return placed;
}

}  // namespace toycam
