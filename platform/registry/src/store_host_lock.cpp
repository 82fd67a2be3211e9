// The driver host's lock on its registry store: flock on a file beside the store.
#include "registry/store_host_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace camdev {
namespace {

constexpr std::size_t kHolderTextLimit = 200;

// What the lock file says about its holder, printable characters only (another user's text).
std::string ReadHolder(int fd)
{
    char buffer[kHolderTextLimit];
    const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    std::string holder;
    for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\n') break;
        holder += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return holder.empty() ? std::string("an unnamed driver host") : holder;
}

std::string HolderText(const std::string& holder)
{
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    return holder + " (pid " + std::to_string(getpid()) + ", since " + when + ")\n";
}

}  // namespace

std::string StoreHostLock::LockPath(const std::string& storePath)
{
    return storePath + ".lock";
}

std::unique_ptr<StoreHostLock> StoreHostLock::Acquire(const std::string& storePath, const std::string& holder,
                                                      std::string& error)
{
    const std::string path = LockPath(storePath);
    bool writable = true;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // Another user's lock file, or a read-only folder: a lock can still be taken on a file
        // that is only readable.
        writable = false;
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) return std::unique_ptr<StoreHostLock>(new StoreHostLock(-1));
    }
    if (fd < 0) {
        error = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        if (cause == EWOULDBLOCK) {
            error = "registry store " + storePath + " is in use by another driver host: " + ReadHolder(fd) +
                    "; only one driver host may use a store at a time";
        } else {
            error = "cannot lock " + path + ": " + std::strerror(cause);
        }
        close(fd);
        return nullptr;
    }
    // The holder's name only serves the message above; the lock itself is what counts.
    if (writable && ftruncate(fd, 0) == 0) {
        const std::string text = HolderText(holder);
        [[maybe_unused]] const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    }
    return std::unique_ptr<StoreHostLock>(new StoreHostLock(fd));
}

StoreHostLock::~StoreHostLock()
{
    if (fd_ >= 0) close(fd_);
}

}  // namespace camdev
