// The accept and watch loops of the driver host, and the publication of the driver's devices.
#include "device_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "capture_session.h"
#include "connection.h"
#include "irp_call.h"
#include "instance.h"
#include "irp_session.h"
#include "kernel/io.h"
#include "kernel/thread_name.h"
#include "log.h"
#include "registry/process_registry.h"
#include "runtime_directory.h"
#include "user/device_socket_name.h"
#include "user/host_directory.h"
#include "user/socket_io.h"

namespace camdriverd {
namespace {

// The refusal codes a client receives in a reply header are these NT statuses, so it reads a
// refusal like any other status.
static_assert(devproto::kRefusedNotAllowed == STATUS_ACCESS_DENIED);
static_assert(devproto::kRefusedBusy == STATUS_TOO_MANY_OPENED_FILES);

// How often the loops look at what changed when nothing woke them.
constexpr int kLoopPollMs = 200;
// The watch loop polls for up to 20 ms and then sleeps 20 ms. A cancel or hang-up is noticed about
// 40 ms after it happens, and a connection that has just become busy is picked up on the next
// round.
constexpr int kWatchPollMs = 20;
// How long the listeners rest after an accept failed for want of resources.
constexpr std::chrono::milliseconds kAcceptPause{200};

// Clients run elsewhere: the store they are told of must not depend on this process's folder.
std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When the absolute path cannot be formed, the path is returned as given. Otherwise "." and
    // ".." parts are resolved lexically, so "a/./b/../c" becomes the current folder followed by
    // "a/c".
    return error ? path : absolute.lexically_normal().string();
}

}  // namespace

std::unique_ptr<DeviceServer> DeviceServer::Start(capture::DriverLink& link, const std::string& runtimeRoot,
                                                  std::string& error)
{
    std::unique_ptr<RuntimeDirectory> directory = OpenInstanceDirectory(runtimeRoot, devproto::kDefaultInstance, error);
    if (!directory) return nullptr;
    return Start(link, std::move(directory), error);
}

std::unique_ptr<DeviceServer> DeviceServer::Start(capture::DriverLink& link,
                                                  std::unique_ptr<RuntimeDirectory> directory, std::string& error)
{
    // The path is copied before the directory is moved into the server, since it is logged at the
    // end.
    const std::string runtimeDir = directory->path();
    std::unique_ptr<DeviceServer> server(new DeviceServer(link, std::move(directory)));
    // A descriptor is set aside from the start. If this open fails it stays -1, and
    // RefuseWithoutDescriptor can then only pause the listeners.
    server->spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Non-blocking, so Wake's write and the accept loop's draining read never block.
    server->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->wakeFd_ < 0) {
        error = "eventfd failed";
        // Returning here destroys the half-built server. Its destructor closes what was opened,
        // and no thread has been started to join.
        return nullptr;
    }
    Listener capture;
    // The capture listener has an empty linkName. That empty name makes Accept give it a capture
    // session and stops Publish from ever withdrawing it.
    capture.fd = server->directory_->Listen(devproto::kCaptureSocket, capture.group, error);
    if (capture.fd < 0) return nullptr;
    server->listeners_.emplace(devproto::kCaptureSocket, capture);
    DeviceServer* self = server.get();
    // The observer holds the raw pointer. The destructor clears the observer before joining the
    // accept thread, so the callback cannot run on a server that is being destroyed.
    if (!kernel::IoSetNamespaceObserver([self] {
            self->namespaceChanged_.store(true);
            self->Wake();
        })) {
        error = "another device server already serves this process's driver";
        return nullptr;
    }
    // Publishing before the threads start fills listeners_ while no other thread touches it.
    // Because namespaceChanged_ starts true, the accept loop's first pass publishes once more.
    server->Publish();
    server->acceptThread_ = std::thread([self] { self->AcceptLoop(); });
    server->watchThread_ = std::thread([self] { self->WatchLoop(); });
    Log(Level::Info, "serving %s (registry store %s)", runtimeDir.c_str(), server->storePath_.c_str());
    return server;
}

DeviceServer::DeviceServer(capture::DriverLink& link, std::unique_ptr<RuntimeDirectory> directory)
    : link_(link), directory_(std::move(directory)), orphans_(std::make_unique<IrpOrphans>()),
      storePath_(AbsolutePath(camdev::ProcessRegistryStore()->path()))
{}

DeviceServer::~DeviceServer()
{
    stop_.store(true);
    // Waking the accept loop makes its poll return at once so it sees stop_.
    Wake();
    if (acceptThread_.joinable()) {
        // The observer is cleared only when the accept thread was started, that is, only when this
        // server had set it.
        kernel::IoSetNamespaceObserver({});
        acceptThread_.join();
    }
    if (watchThread_.joinable()) watchThread_.join();
    {
        std::lock_guard lock(connectionsMutex_);
        // Shutdown only signals each connection. The joins happen in Reap(true), outside the lock.
        for (auto& connection : connections_) connection->Shutdown();
    }
    // Reap(true) takes every connection off the list. Dropping the last shared reference runs each
    // Connection destructor, which joins its thread and closes its socket.
    Reap(true);
    for (auto& [name, listener] : listeners_) {
        if (listener.fd < 0) continue;
        close(listener.fd);
        // Each listener's socket file is removed too, including the capture socket's.
        directory_->Remove(name);
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    if (spareFd_ >= 0) close(spareFd_);
}

int DeviceServer::connectionCount()
{
    std::lock_guard lock(connectionsMutex_);
    // Connections that have ended but are not yet reaped are left out of the count.
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const auto& connection) { return !connection->done(); }));
}

int DeviceServer::connectionCount(uid_t uid)
{
    std::lock_guard lock(connectionsMutex_);
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(), [uid](const auto& connection) {
        return !connection->done() && connection->peer().uid == uid;
    }));
}

void DeviceServer::Wake()
{
    const std::uint64_t one = 1;
    // A full counter already wakes the loop.
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void DeviceServer::Publish()
{
    std::vector<std::string> wanted;
    for (const std::string& link : kernel::IoListSymbolicLinks(devproto::kLinkPrefix.data())) {
        const std::string name = devproto::DeviceSocketName(devproto::kLinkPrefix, link);
        // Links whose socket name would be empty or would collide with the host's own files are
        // skipped. They are still not added to `wanted`, so a listener left over under such a name
        // would be withdrawn below.
        if (name.empty() || devproto::IsHostFileName(name)) {
            Log(Level::Warning, "device link %s is not served: its name cannot be a socket name", link.c_str());
            continue;
        }
        wanted.push_back(name);
        // A device that is already published keeps its listener and is not reopened.
        if (listeners_.count(name) != 0) continue;
        Listener listener;
        std::string error;
        listener.fd = directory_->Listen(name, listener.group, error);
        if (listener.fd < 0) {
            Log(Level::Error, "device %s not published: %s", name.c_str(), error.c_str());
            continue;
        }
        listener.linkName = link;
        listeners_.emplace(name, listener);
        Log(Level::Info, "device %s published", name.c_str());
    }
    // Device listeners whose link has disappeared are closed and their socket files removed. The
    // capture listener is never withdrawn, and connections already accepted on a withdrawn socket
    // go on running.
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        const bool device = !it->second.linkName.empty();
        if (device && std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            close(it->second.fd);
            directory_->Remove(it->first);
            Log(Level::Info, "device %s withdrawn", it->first.c_str());
            it = listeners_.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceServer::AcceptLoop()
{
    kernel::NameThisThread("dev-accept");
    std::vector<pollfd> entries;
    std::vector<std::string> names;
    while (!stop_.load()) {
        // exchange clears the flag before Publish runs, so a change that arrives during Publish
        // sets it again and is published on the next pass.
        if (namespaceChanged_.exchange(false)) Publish();
        Reap(false);
        refusals_.Flush();
        // Entry 0 is always the wake descriptor, and names[0] is an empty placeholder so that
        // names[i] matches entries[i].
        entries.assign(1, {wakeFd_, POLLIN, 0});
        names.assign(1, {});
        const auto now = std::chrono::steady_clock::now();
        int wait = kLoopPollMs;
        if (now < acceptPausedUntil_) {
            // While paused, only the wake descriptor is polled, for the rest of the pause rounded
            // up. Example: 150.3 ms left gives a wait of 151 ms.
            wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil_ - now).count());
        } else {
            for (const auto& [name, listener] : listeners_) {
                entries.push_back({listener.fd, POLLIN, 0});
                names.push_back(name);
            }
        }
        // A timeout or a failed poll just starts the next pass, which publishes, reaps and flushes
        // again.
        if (poll(entries.data(), entries.size(), wait) <= 0) continue;
        if (entries[0].revents != 0) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter so the next poll does not return at once.
            [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
        }
        for (std::size_t i = 1; i < entries.size() && !stop_.load(); ++i) {
            // names[i] is still a key here, because listeners_ changes only on this thread, in
            // Publish, and Publish does not run between the poll and this loop.
            if (entries[i].revents & POLLIN) Accept(names[i], listeners_.at(names[i]));
        }
    }
}

void DeviceServer::Accept(const std::string& name, const Listener& listener)
{
    const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Transient accept failures are ignored. Any other failure, such as running out of
        // descriptors, goes to RefuseWithoutDescriptor.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            RefuseWithoutDescriptor(name, listener, errno);
        return;
    }
    if (refusedMeanwhile_ >= 0) {
        // The first success after a failing period logs how many clients were refused and goes
        // back to -1.
        Log(Level::Info, "connections are accepted again; %d were refused for want of descriptors", refusedMeanwhile_);
        refusedMeanwhile_ = -1;
    }
    // Another thread may have taken the slot the spare gave up: it is reserved again once there is room.
    if (spareFd_ < 0) spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Peer peer;
    // A client whose credentials cannot be read is closed without a reply.
    if (!PeerOf(fd, peer)) {
        Log(Level::Warning, "refused a connection on %s: its credentials cannot be read (%s)", name.c_str(),
            std::strerror(errno));
        close(fd);
        return;
    }
    if (!PeerAllowed(fd, peer, listener.group)) {
        Refuse(fd, peer, name, devproto::kRefusedNotAllowed,
               "not this host's user, root or a member of group " + std::to_string(listener.group));
        return;
    }
    // Ended connections still in the list hold no slot: reap them before counting.
    Reap(false);
    // The per-user limit is checked first. Example: a user with 8 live connections is refused as
    // busy even when only 10 are served in all.
    if (connectionCount(peer.uid) >= kMaxConnectionsPerUser) {
        Refuse(fd, peer, name, devproto::kRefusedBusy,
               "this user has " + std::to_string(kMaxConnectionsPerUser) + " connections already");
        return;
    }
    if (connectionCount() >= kMaxConnections) {
        Refuse(fd, peer, name, devproto::kRefusedBusy,
               std::to_string(kMaxConnections) + " connections are served already");
        return;
    }
    std::unique_ptr<Session> session;
    // The capture listener gets a capture session on the hosted driver's link. A device listener
    // gets an IRP session on its link, and all such sessions share one orphans_ list.
    if (listener.linkName.empty())
        session = std::make_unique<CaptureSession>(link_);
    else
        session = std::make_unique<IrpSession>(listener.linkName, *orphans_);
    auto connection = std::make_shared<Connection>(fd, nextConnection_++, peer, name, std::move(session), storePath_,
                                                   stop_, refusals_);
    std::lock_guard lock(connectionsMutex_);
    // The connection is added and started under the lock, so Reap can never find a listed
    // connection whose thread has not started.
    connections_.push_back(connection);
    // Device links are the still-image device's: the driver creates no other.
    connection->Start(listener.linkName.empty() ? kernel::ThreadName("conn-capture")
                                                : kernel::ThreadName("conn-still"));
}

void DeviceServer::RefuseWithoutDescriptor(const std::string& name, const Listener& listener, int error)
{
    // The failure is logged once per failing period, and refusedMeanwhile_ then counts the clients
    // refused during it.
    if (refusedMeanwhile_ < 0) {
        Log(Level::Error, "cannot accept connections on %s: %s; new clients are refused until that passes",
            name.c_str(), std::strerror(error));
        refusedMeanwhile_ = 0;
    }
    // The spare descriptor makes room to take the waiting client off the queue and close it, so
    // that it learns at once instead of waiting in the queue.
    if (spareFd_ >= 0) {
        // Closing the spare frees exactly one descriptor for the accept that follows.
        close(spareFd_);
        const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            const devproto::ReplyHeader busy = devproto::MakeReply(devproto::kRefusedBusy, 0, 0);
            // The send does not block and its result is ignored, so a client that does not read
            // cannot hold the accept thread.
            [[maybe_unused]] const ssize_t sent = send(fd, &busy, sizeof busy, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            ++refusedMeanwhile_;
        }
        // The spare is reserved again. If another thread took the freed slot, it stays -1 until
        // Accept succeeds and reopens it.
        spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // The listeners rest a while, so a queue that cannot be taken never turns into a busy loop.
    acceptPausedUntil_ = std::chrono::steady_clock::now() + kAcceptPause;
}

void DeviceServer::Refuse(int fd, const Peer& peer, const std::string& name, std::int32_t status,
                          const std::string& why)
{
    // The refusal is recorded under the peer's uid, and the accept loop flushes the log on each
    // pass.
    refusals_.Refused(peer.uid, "uid " + std::to_string(peer.uid) + " pid " + std::to_string(peer.pid) + " on " + name +
                                    ": " + why);
    // The client learns why before the connection closes.
    const devproto::ReplyHeader refusal = devproto::MakeReply(status, 0, 0);
    // The send does not block, so a full client buffer cannot stall the accept thread. The client
    // may then simply see the close.
    [[maybe_unused]] const ssize_t sent = send(fd, &refusal, sizeof refusal, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}

void DeviceServer::Reap(bool all)
{
    std::list<std::shared_ptr<Connection>> ended;
    {
        std::lock_guard lock(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // With `all` set, live connections are taken as well. The destructor relies on this
            // after calling Shutdown on each of them.
            if (all || (*it)->done()) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock: a connection that still closes its stream may take a while.
    ended.clear();
}

void DeviceServer::WatchLoop()
{
    kernel::NameThisThread("conn-watch");
    struct Watched {
        std::shared_ptr<Connection> connection;
        // The serial is captured when the snapshot is taken. A cancel therefore applies only to
        // the request that was running then.
        std::uint64_t request;
    };
    std::vector<pollfd> entries;
    std::vector<Watched> watched;
    while (!stop_.load()) {
        entries.clear();
        watched.clear();
        {
            std::lock_guard lock(connectionsMutex_);
            for (const auto& connection : connections_) {
                const std::uint64_t request = connection->RequestInProgress();
                // Idle connections and those that have ended are not watched. During the wait
                // between requests, Serve's own read covers the socket.
                if (request == 0 || connection->done()) continue;
                watched.push_back({connection, request});
                entries.push_back({connection->fd(), POLLIN | POLLRDHUP, 0});
            }
        }
        if (entries.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPollMs));
            continue;
        }
        // During a request a client sends nothing but a cancel: anything readable, a hang-up or
        // an error cancels that request (and only that one).
        if (poll(entries.data(), entries.size(), kWatchPollMs) > 0) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // If the watched request ended during the poll and the next one began, Cancel's
                // serial check leaves the new request alone.
                if (entries[i].revents != 0) watched[i].connection->Cancel(watched[i].request);
            }
        }
        // References are dropped before the sleep, so this thread keeps no reaped connection alive
        // while it waits.
        watched.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPollMs));
    }
}

}  // namespace camdriverd
