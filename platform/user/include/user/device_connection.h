// A client's connection to one device socket of the driver host: one request at a time, each
// answered by its reply.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "user/device_protocol.h"
#include "user/socket_io.h"

namespace devproto {

// How long a client waits for a reply: the host bounds every driver request well below this.
inline constexpr std::chrono::milliseconds kReplyLimit{30000};

// While one lives, every reply its thread waits for is awaited no later than `deadline`: for a
// caller with an overall time limit that must give up on a host that has stopped answering.
class ReplyDeadline {
public:
    explicit ReplyDeadline(Deadline deadline);
    ~ReplyDeadline();
    ReplyDeadline(const ReplyDeadline&) = delete;
    ReplyDeadline& operator=(const ReplyDeadline&) = delete;

private:
    Deadline previous_;
};

struct Reply {
    std::int32_t status = 0;
    std::uint32_t information = 0;
    std::uint32_t outputSize = 0;  // bytes placed at the start of the output buffer
};

// Thread-safe: Transact serializes the requests of several threads on `mutex_`.
class DeviceConnection {
public:
    // Connects to runtimeDir/name. Null with `error` set to the errno when that fails.
    static std::unique_ptr<DeviceConnection> Connect(const std::string& runtimeDir, const std::string& name,
                                                     int& error);
    ~DeviceConnection();
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    // Sends one request and waits for its reply, whose bytes land in `output` (never more than
    // output.size(), nor outputSize asked for). When `cancel` (may be null) becomes true the host
    // is asked to cancel the request; its reply is still awaited, for at most `limit` (and never
    // past this thread's ReplyDeadline). False when the connection is lost (the host ended, broke
    // the protocol or did not answer in time); the connection is then unusable.
    bool Transact(Operation operation, std::uint32_t code, std::span<const std::uint8_t> input,
                  std::span<std::uint8_t> output, Reply& reply, const std::atomic<bool>* cancel = nullptr,
                  std::chrono::milliseconds limit = kReplyLimit);
    // The uid of the process that serves the socket.
    uid_t peerUid() const { return peerUid_; }

private:
    explicit DeviceConnection(int fd, uid_t peer) : fd_(fd), peerUid_(peer) {}
    bool AwaitReply(std::span<std::uint8_t> output, Reply& reply, const std::atomic<bool>* cancel, Deadline deadline);

    std::mutex mutex_;
    int fd_;  // -1 once lost
    uid_t peerUid_;
};

}  // namespace devproto
