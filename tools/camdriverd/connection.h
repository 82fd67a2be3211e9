// One client connection of the driver host: reads its requests, has its session serve them and
// sends the replies, on a thread of its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kernel/thread_name.h"
#include "peer_check.h"
#include "refusal_log.h"
#include "session.h"

namespace camdriverd {

// Threads: Run is the connection's thread; the server's watch thread calls fd(),
// RequestInProgress() and Cancel(); the owner calls Shutdown(). The request number and busy flag
// are guarded by requestMutex_. The fd is closed by the destructor, after the thread was joined.
class Connection {
public:
    Connection(int fd, std::uint64_t id, Peer peer, std::string socketName, std::unique_ptr<Session> session,
               const std::string& storePath, const std::atomic<bool>& stop, RefusalLog& refusals);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the connection's thread under `name`.
    void Start(kernel::ThreadName name);
    void Join();
    bool done() const { return done_.load(); }
    int fd() const { return fd_; }
    const Peer& peer() const { return peer_; }
    // The number of the request in progress, or 0 when none runs.
    std::uint64_t RequestInProgress();
    // Cancels request `serial` if it still runs: what the watch thread saw on the socket during
    // that request may be the next request's bytes once it ended.
    void Cancel(std::uint64_t serial);
    // The host stops: the request in progress is cancelled and the socket shut, so the thread ends.
    void Shutdown();

private:
    void Run();
    bool Serve();
    bool Reply(NTSTATUS status, std::uint32_t information, std::span<const std::uint8_t> output, std::uint32_t room);

    int fd_;
    std::uint64_t id_;
    Peer peer_;
    std::string socketName_;
    std::unique_ptr<Session> session_;
    const std::string& storePath_;
    const std::atomic<bool>& stop_;
    RefusalLog& refusals_;
    std::mutex requestMutex_;
    std::uint64_t serial_ = 0;  // guarded by requestMutex_: the last request's number
    bool busy_ = false;         // guarded by requestMutex_
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::vector<std::uint8_t> input_;
    std::thread thread_;
};

}  // namespace camdriverd
