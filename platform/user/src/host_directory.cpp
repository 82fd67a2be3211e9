// Finding the driver host of a camera below the runtime root.
#include "user/host_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "user/socket_io.h"

namespace devproto {
namespace {

// True when a host holds the lock of the directory: the lock is tested, never taken.
bool Held(const std::string& directory)
{
    // O_NOFOLLOW makes a symlinked lock file count as not held. A missing file also returns false.
    const int fd = open((directory + "/" + kHostLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    // F_OFD_GETLK only asks whether a whole-file read lock could be placed (l_start and l_len are
    // zero). The kernel answers F_UNLCK when nothing conflicts and otherwise describes the
    // conflicting lock, which is the host's.
    const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

std::string CameraInfo(const std::string& directory)
{
    std::ifstream file(directory + "/" + kCameraInfoFile);
    std::string line;
    // Only the first line is used. A missing or unreadable file leaves it empty.
    std::getline(file, line);
    // What a host wrote is shown to a person: printable characters only, and not much.
    line.resize(std::min<std::size_t>(line.size(), 80));
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c < 0x20 || c == 0x7f; }, '?');
    return line;
}

}  // namespace

bool ValidInstanceName(std::string_view name)
{
    // Same rule as DeviceSocketName, but ':' and '@' are also allowed. Rejecting a leading '.' and
    // allowing no '/' keeps every name a single entry below the root.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':' || c == '@';
    });
}

std::vector<RunningHost> RunningHosts(const std::string& root)
{
    std::vector<RunningHost> hosts;
    std::error_code error;
    // If the root cannot be opened, the error_code form yields an empty range instead of throwing,
    // so the result is simply empty.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        // is_directory follows symlinks, so symlinked entries are skipped separately.
        if (!ValidInstanceName(name) || !entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
        if (!Held(entry.path().string())) continue;
        hosts.push_back({name, CameraInfo(entry.path().string())});
    }
    // Sorting by name keeps listings and the several-hosts error stable from run to run.
    std::sort(hosts.begin(), hosts.end(), [](const RunningHost& a, const RunningHost& b) { return a.name < b.name; });
    return hosts;
}

// Chooses the camera's directory in this order: the `camera` argument, then the environment
// variable, then the only running host, then the default instance when none is running. An empty
// return always comes with `error` set.
std::string HostDirectory(const std::string& explicitRoot, const std::string& camera, std::string& error)
{
    const std::string root = RuntimeDirectory(explicitRoot);
    std::string name = camera;
    if (name.empty()) {
        if (const char* chosen = std::getenv(kCameraVariable); chosen != nullptr) name = chosen;
    }
    if (!name.empty()) {
        if (!ValidInstanceName(name)) {
            error = "'" + name + "' cannot be a camera's name (letters, digits, _ - . : @)";
            return {};
        }
        // An explicitly named camera is used whether or not a host is running there.
        return root + "/" + name;
    }
    const std::vector<RunningHost> hosts = RunningHosts(root);
    // Exactly one held lock picks that host without asking the user.
    if (hosts.size() == 1) return root + "/" + hosts.front().name;
    if (hosts.empty()) return root + "/" + kDefaultInstance;
    // Two or more running hosts are ambiguous, so their names are listed and the caller gets no
    // directory.
    error = "several cameras are served in " + root + ":";
    for (const RunningHost& host : hosts) error += " " + host.name;
    error += "; choose one with --camera NAME or " + std::string(kCameraVariable);
    return {};
}

std::string DescribeRunningHosts(const std::string& root)
{
    std::string text;
    for (const RunningHost& host : RunningHosts(root))
        text += host.name + (host.camera.empty() ? "" : "  " + host.camera) + "\n";
    return text;
}

}  // namespace devproto
