// Client side of the device-socket protocol.
#include "user/device_connection.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "user/socket_io.h"

namespace devproto {
namespace {

// This thread's cap on every reply wait, narrowed by live ReplyDeadline scopes; max means each
// call's own limit alone applies.
thread_local Deadline t_replyDeadline = Deadline::max();

}  // namespace

ReplyDeadline::ReplyDeadline(Deadline deadline) : previous_(t_replyDeadline)
{
    // Taking the minimum keeps an inner scope from extending an outer one: under a 2 s outer scope
    // a 5 s inner one still ends at 2 s. The destructor restores the outer value, so scopes must
    // end in reverse order.
    t_replyDeadline = std::min(deadline, previous_);
}

ReplyDeadline::~ReplyDeadline()
{
    t_replyDeadline = previous_;
}

std::unique_ptr<DeviceConnection> DeviceConnection::Connect(const std::string& runtimeDir, const std::string& name,
                                                            int& error)
{
    const std::string path = runtimeDir + "/" + name;
    // The check keeps the memcpy below, with its terminating NUL, within sun_path.
    if (!FitsSocketPath(path)) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        close(fd);
        return nullptr;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The host's user id is taken from the kernel once, at connect, and kept in the connection.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        error = errno;
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<DeviceConnection>(new DeviceConnection(fd, peer.uid));
}

DeviceConnection::~DeviceConnection()
{
    if (fd_ >= 0) close(fd_);
}

bool DeviceConnection::Transact(Operation operation, std::uint32_t code, std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output, Reply& reply, const std::atomic<bool>* cancel,
                                std::chrono::milliseconds limit)
{
    // One exchange at a time per connection, so two threads' requests and replies never
    // interleave.
    std::lock_guard lock(mutex_);
    const Deadline deadline = std::min(std::chrono::steady_clock::now() + limit, t_replyDeadline);
    reply = {};
    // After any failure fd_ is -1, so every later call fails without touching the socket.
    if (fd_ < 0 || input.size() > kMaxPayload) return false;
    // The same room is announced in the request and enforced on the reply; it is capped at
    // kMaxPayload.
    const std::uint32_t room = static_cast<std::uint32_t>(std::min<std::size_t>(output.size(), kMaxPayload));
    const RequestHeader header = MakeRequest(operation, code, static_cast<std::uint32_t>(input.size()), room);
    // A host that refuses this client answers before it reads: its reply is read even when the
    // request could not be sent.
    const bool sent = SendAll(fd_, &header, sizeof header, deadline) &&
                      (input.empty() || SendAll(fd_, input.data(), input.size(), deadline));
    // An unsent request gets no cancel: a reply that comes anyway is a refusal.
    const bool answered = AwaitReply(output.first(room), reply, sent ? cancel : nullptr, deadline);
    // The stream's position is unknown after a failure, so the socket is dropped; a refusal still
    // returns true, letting the caller read its status.
    if (!answered || !sent) {
        close(fd_);
        fd_ = -1;
    }
    return answered;
}

bool DeviceConnection::AwaitReply(std::span<std::uint8_t> output, Reply& reply, const std::atomic<bool>* cancel,
                                  Deadline deadline)
{
    std::uint8_t bytes[sizeof(ReplyHeader)];
    bool cancelSent = false;
    IoResult result;
    // The wait stops at the cancel flag once, to ask the host to cancel, then goes on.
    while ((result = ReceiveAll(fd_, bytes, 1, deadline, cancelSent ? nullptr : cancel)) == IoResult::Stopped) {
        const RequestHeader stop = MakeRequest(Operation::Cancel, 0, 0, 0);
        cancelSent = true;
        if (!SendAll(fd_, &stop, sizeof stop, deadline)) return false;
    }
    if (result != IoResult::Done) return false;
    if (ReceiveAll(fd_, bytes + 1, sizeof bytes - 1, deadline, nullptr) != IoResult::Done) return false;
    ReplyHeader header{};
    // The header is refused when its outputSize exceeds output, so the read below stays within the
    // buffer.
    if (!DecodeReplyHeader(bytes, static_cast<std::uint32_t>(output.size()), header)) return false;
    if (header.outputSize > 0 &&
        ReceiveAll(fd_, output.data(), header.outputSize, deadline, nullptr) != IoResult::Done) {
        return false;
    }
    reply = {header.status, header.information, header.outputSize};
    return true;
}

}  // namespace devproto
