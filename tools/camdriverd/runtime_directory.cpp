// Creation and checks of the runtime directory, its lock and its sockets.
#include "runtime_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "log.h"
#include "user/socket_io.h"

namespace camdriverd {
namespace {

constexpr mode_t kDirectoryMode = 0750;
constexpr mode_t kSocketMode = 0660;

std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// A socket address inside the directory that never goes through a link: the directory by its
// open handle.
bool AddressOf(int dirFd, const std::string& name, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const int length =
        std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", dirFd, name.c_str());
    return length > 0 && static_cast<std::size_t>(length) < sizeof address.sun_path;
}

// True when a host answers on the socket.
bool Answers(const sockaddr_un& address)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return live;
}

}  // namespace

std::unique_ptr<RuntimeDirectory> RuntimeDirectory::Open(const std::string& path, std::string& error)
{
    if (path.empty() || path[0] != '/') {
        error = "the runtime directory must be an absolute path, not '" + path + "'";
        return nullptr;
    }
    if (mkdir(path.c_str(), kDirectoryMode) == 0) {
        // The umask may have taken bits the directory needs.
        chmod(path.c_str(), kDirectoryMode);
    } else if (errno != EEXIST) {
        error = Errno("cannot create the runtime directory " + path);
        return nullptr;
    }
    const int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        error = Errno("cannot open the runtime directory " + path + " (a link is not followed)");
        return nullptr;
    }
    struct stat info {};
    std::string problem;
    if (fstat(dirFd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        problem = path + " is not a directory";
    } else if (info.st_uid != geteuid() && info.st_uid != 0) {
        problem = path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    } else if ((info.st_mode & S_IWOTH) != 0) {
        problem = path + " may be written by anyone; refusing to publish devices there";
    }
    if (!problem.empty()) {
        error = problem;
        close(dirFd);
        return nullptr;
    }
    const int lockFd = openat(dirFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (lockFd < 0) {
        error = Errno("cannot open the lock file in " + path);
        close(dirFd);
        return nullptr;
    }
    // Clients look at the lock to find running hosts, whatever this process's umask.
    fchmod(lockFd, 0640);
    // An open-file-description lock: clients can test it (F_OFD_GETLK) without taking it, so
    // looking for running hosts never gets in the way of a host that starts.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(lockFd, F_OFD_SETLK, &whole) != 0) {
        char holder[32] = {};
        [[maybe_unused]] const ssize_t got = pread(lockFd, holder, sizeof holder - 1, 0);
        error = "another camdriverd (pid " + std::string(holder[0] ? holder : "unknown") + ") serves " + path;
        close(lockFd);
        close(dirFd);
        return nullptr;
    }
    const std::string pid = std::to_string(getpid());
    if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, pid.c_str(), pid.size(), 0) < 0)
        Log(Level::Warning, "cannot note this process in %s/%s", path.c_str(), kLockName);
    return std::unique_ptr<RuntimeDirectory>(new RuntimeDirectory(path, dirFd, lockFd));
}

RuntimeDirectory::~RuntimeDirectory()
{
    close(lockFd_);
    close(dirFd_);
}

int RuntimeDirectory::Listen(const std::string& name, gid_t& group, std::string& error)
{
    sockaddr_un address{};
    if (!AddressOf(dirFd_, name, address) || !devproto::FitsSocketPath(path_ + "/" + name)) {
        error = "socket name too long: " + path_ + "/" + name;
        return -1;
    }
    struct stat info {};
    if (fstatat(dirFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISSOCK(info.st_mode) && Answers(address)) {
            error = "a live server already answers on " + path_ + "/" + name;
            return -1;
        }
        // A dead host's socket, or something that is no socket of ours at all (never followed).
        Log(Level::Info, "replacing the stale %s/%s", path_.c_str(), name.c_str());
        if (unlinkat(dirFd_, name.c_str(), 0) != 0) {
            error = Errno("cannot remove the stale " + path_ + "/" + name);
            return -1;
        }
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = Errno("socket");
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = Errno("cannot bind " + path_ + "/" + name);
        close(fd);
        return -1;
    }
    // The entry was just made by this process in its own directory; the mode is set without
    // following anything and checked.
    if (fchmodat(dirFd_, name.c_str(), kSocketMode, 0) != 0 ||
        fstatat(dirFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode) ||
        listen(fd, 16) != 0) {
        error = Errno("cannot set up " + path_ + "/" + name);
        close(fd);
        unlinkat(dirFd_, name.c_str(), 0);
        return -1;
    }
    group = info.st_gid;
    return fd;
}

void RuntimeDirectory::Remove(const std::string& name)
{
    unlinkat(dirFd_, name.c_str(), 0);
}

bool RuntimeDirectory::WriteFile(const std::string& name, const std::string& text)
{
    const int fd = openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

}  // namespace camdriverd
