// Serves the driver host's device objects as Unix-domain sockets in the runtime directory: the
// capture filter as "capture", and every device the driver links under "\DosDevices\NAME" while
// the link exists, as NAME.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture_client/driver_link.h"
#include "refusal_log.h"

namespace camdriverd {

class Connection;
struct Peer;
class IrpOrphans;
class RuntimeDirectory;

// Most connections served at once; more are refused, told the host is busy.
inline constexpr int kMaxConnections = 32;
// Most connections of one peer user, so that one user cannot take every slot from the others. A
// desktop user's programs need up to seven at once: the camera library's two (its still-image
// device and its settings), a capture's, campipewire's and camweb's three (a capture and the
// library's two); one more leaves room for a program that is reconnecting.
inline constexpr int kMaxConnectionsPerUser = 8;
// A message that has begun must be complete within this time.
inline constexpr std::chrono::milliseconds kMessageLimit{5000};
// A reply the client does not take within this time ends the connection.
inline constexpr std::chrono::seconds kReplyTakeLimit{10};

// Threads: Start and the destructor run on the owner's thread; one accept thread takes
// connections, publishes and withdraws device sockets (listeners_ is its own) and reaps ended
// connections; one watch thread notices clients that cancel or go away mid-request; each
// connection has its own thread. connections_ is guarded by connectionsMutex_; stop_ and
// namespaceChanged_ are atomic.
class DeviceServer {
public:
    // Opens (or creates) the directory of the instance "default" below the runtime root, takes
    // its lock and starts serving. Null with `error` set when that fails.
    static std::unique_ptr<DeviceServer> Start(capture::DriverLink& link, const std::string& runtimeRoot,
                                               std::string& error);
    // The same on a directory opened (and locked) before the host started.
    static std::unique_ptr<DeviceServer> Start(capture::DriverLink& link, std::unique_ptr<RuntimeDirectory> directory,
                                               std::string& error);
    // Stops accepting, cancels what is in progress, lets every connection close what its client
    // left open, joins every thread and removes the sockets.
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Connections served now (of `uid` only, when given).
    int connectionCount();
    int connectionCount(uid_t uid);

private:
    struct Listener {
        int fd = -1;
        gid_t group = 0;
        std::string linkName;  // empty for the capture filter
    };
    DeviceServer(capture::DriverLink& link, std::unique_ptr<RuntimeDirectory> directory);
    void AcceptLoop();
    void WatchLoop();
    void Publish();
    void Accept(const std::string& name, const Listener& listener);
    void Refuse(int fd, const Peer& peer, const std::string& name, std::int32_t status, const std::string& why);
    void Reap(bool all);
    // An accept failed (out of descriptors, say): logged once, the waiting client refused with
    // the spare descriptor, the listeners paused.
    void RefuseWithoutDescriptor(const std::string& name, const Listener& listener, int error);
    void Wake();

    capture::DriverLink& link_;  // the hosted driver's capture filter
    std::unique_ptr<RuntimeDirectory> directory_;
    std::unique_ptr<IrpOrphans> orphans_;
    std::string storePath_;
    int wakeFd_ = -1;            // eventfd: the namespace changed, or the server stops
    int spareFd_ = -1;           // kept for refusing a client when the descriptors have run out; accept thread only
    int refusedMeanwhile_ = -1;  // refused while accepts fail, -1 while they work; accept thread only
    std::chrono::steady_clock::time_point acceptPausedUntil_{};  // accept thread only
    std::atomic<bool> stop_{false};
    std::atomic<bool> namespaceChanged_{true};
    std::map<std::string, Listener> listeners_;  // by socket name; accept thread only
    std::mutex connectionsMutex_;
    std::list<std::shared_ptr<Connection>> connections_;  // guarded by connectionsMutex_
    std::uint64_t nextConnection_ = 1;                    // accept thread only
    RefusalLog refusals_;
    std::thread acceptThread_;
    std::thread watchThread_;
};

}  // namespace camdriverd
