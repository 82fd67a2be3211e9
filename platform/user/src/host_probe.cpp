// Probing the driver host for what keeps a client from the camera.
#include "user/host_probe.h"

#include <errno.h>
#include <grp.h>
#include <sys/stat.h>

#include <vector>

#include "user/device_connection.h"
#include "user/socket_io.h"

namespace devproto {
namespace {

// Bounds each probe transaction, so a host that accepts the connection but never replies is
// reported as Silent instead of blocking.
constexpr std::chrono::milliseconds kProbeLimit{3000};
constexpr std::int32_t kSharingViolation = static_cast<std::int32_t>(0xC0000043);  // STATUS_SHARING_VIOLATION
constexpr std::int32_t kNoSuchDevice = static_cast<std::int32_t>(0xC000000E);      // STATUS_NO_SUCH_DEVICE

HostState StateOfConnect(int error)
{
    // ENOENT means no socket file, ECONNREFUSED means no listener, and ENOTDIR means a path part
    // is not a directory: all three mean no host.
    if (error == ENOENT || error == ECONNREFUSED || error == ENOTDIR) return HostState::Missing;
    if (error == EACCES || error == EPERM) return HostState::NotAllowed;
    // A full listen queue: the host takes no new connections now.
    if (error == EAGAIN) return HostState::Busy;
    // Any other connect error is also reported as Missing.
    return HostState::Missing;
}

// Only the two refusal statuses count; any other status, including a failure, counts as Serving
// here.
HostState StateOfRefusal(std::int32_t status)
{
    if (status == kRefusedNotAllowed) return HostState::NotAllowed;
    if (status == kRefusedBusy) return HostState::Busy;
    return HostState::Serving;
}

// The socket's group by name, for the sentence that tells whom the host serves.
std::string SocketGroup(const std::string& runtimeDir)
{
    struct stat info {};
    // An empty result, when stat fails, makes HostStateWords fall back to a generic phrase.
    if (stat((runtimeDir + "/" + kCaptureSocket).c_str(), &info) != 0) return {};
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    // If the group lookup fails (for example, the entry does not fit in 4096 bytes), the numeric
    // id is shown instead.
    return "gid " + std::to_string(info.st_gid);
}

}  // namespace

// Probes in steps: connect to the capture socket, send StoreQuery, check for refusal, then, if a
// device is given, connect to its socket and Create it. The first step that fails decides the
// state.
HostState ProbeHost(const std::string& runtimeDir, const char* device)
{
    int error = 0;
    auto host = DeviceConnection::Connect(runtimeDir, kCaptureSocket, error);
    if (!host) return StateOfConnect(error);
    std::vector<std::uint8_t> path(4096);
    Reply reply;
    // StoreQuery is the first request, and a serving host answers it; the reply text goes into
    // `path` and is not used further.
    if (!host->Transact(Operation::StoreQuery, 0, {}, path, reply, nullptr, kProbeLimit)) return HostState::Silent;
    if (const HostState refused = StateOfRefusal(reply.status); refused != HostState::Serving) return refused;
    if (device == nullptr) return HostState::Serving;
    // The host serves the device only while the driver offers it: not while live video streams,
    // and for one program at a time.
    auto opened = DeviceConnection::Connect(runtimeDir, device, error);
    // A missing device socket means the driver is not offering the device right now, which is
    // reported as in use, not as no host.
    if (!opened) return error == ENOENT ? HostState::DeviceInUse : StateOfConnect(error);
    if (!opened->Transact(Operation::Create, 0, {}, {}, reply, nullptr, kProbeLimit)) return HostState::Silent;
    if (const HostState refused = StateOfRefusal(reply.status); refused != HostState::Serving) return refused;
    // These two Create statuses both mean another user holds the device.
    if (reply.status == kSharingViolation || reply.status == kNoSuchDevice) return HostState::DeviceInUse;
    // A successful Create opened the device, so Close releases it at once; the probe never keeps
    // the camera. Close's own result is ignored.
    if (reply.status >= 0) opened->Transact(Operation::Close, 0, {}, {}, reply, nullptr, kProbeLimit);
    return HostState::Serving;
}

std::string HostStateWords(HostState state, const std::string& runtimeDir)
{
    switch (state) {
    case HostState::Serving: return {};
    case HostState::Missing:
        return "no camera driver host (camdriverd) is running for " + runtimeDir +
               " (start it, choose another camera with --camera or CAMDRIVER_CAMERA, or set CAMDRIVER_RUNTIME_DIR "
               "to the root of the hosts' sockets)";
    case HostState::Busy:
        return "the camera driver host is busy: this user (or everyone together) already holds as many "
               "connections as it allows; close another camera program and try again";
    case HostState::NotAllowed: {
        const std::string group = SocketGroup(runtimeDir);
        return "the camera driver host does not serve this user: it serves its own user, root and the members of " +
               (group.empty() ? std::string("its sockets' group") : "group " + group) +
               " (log in again after joining it)";
    }
    case HostState::DeviceInUse:
        return "the camera is in use by another program (one program at a time may use its pictures, and none "
               "while live video streams)";
    // Each case gives one sentence for the user; Serving and any unlisted value give an empty
    // string.
    case HostState::Silent: return "the camera driver host at " + runtimeDir + " does not answer";
    }
    return {};
}

}  // namespace devproto
