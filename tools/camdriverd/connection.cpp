// The request loop of one connection: bounded, length-checked reads; one reply per request.
#include "connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include "device_server.h"
#include "log.h"
#include "registry_service.h"
#include "user/socket_io.h"

namespace camdriverd {

using devproto::IoResult;
using devproto::Operation;

// The store path, stop flag and refusal log are held by reference, so whoever creates the
// connection must keep them alive for as long as the connection exists.
Connection::Connection(int fd, std::uint64_t id, Peer peer, std::string socketName, std::unique_ptr<Session> session,
                       const std::string& storePath, const std::atomic<bool>& stop, RefusalLog& refusals)
    : fd_(fd), id_(id), peer_(peer), socketName_(std::move(socketName)), session_(std::move(session)),
      storePath_(storePath), stop_(stop), refusals_(refusals)
{}

Connection::~Connection()
{
    // The thread is joined before the descriptor is closed. Run reads and writes fd_ until it
    // returns, and closing first would let the number be reused while that thread still uses it.
    Join();
    close(fd_);
}

void Connection::Start(kernel::ThreadName name)
{
    // The thread captures `this`, so the object must outlive the thread. The destructor makes sure
    // of that by joining first.
    thread_ = std::thread([this, name] {
        kernel::NameThisThread(name);
        Run();
    });
}

void Connection::Join()
{
    if (thread_.joinable()) thread_.join();
}

std::uint64_t Connection::RequestInProgress()
{
    std::lock_guard lock(requestMutex_);
    // serial_ starts at 0 and is incremented before each handled request, so the first request is
    // 1 and 0 can stand for "idle".
    return busy_ ? serial_ : 0;
}

void Connection::Cancel(std::uint64_t serial)
{
    std::lock_guard lock(requestMutex_);
    // The serial has to match, so a cancel the watch thread meant for an earlier request cannot
    // reach a later one that has taken its place.
    if (busy_ && serial_ == serial) cancel_.store(true);
}

void Connection::Shutdown()
{
    cancel_.store(true);
    // Shutting the socket both ways ends any blocked ReceiveAll or SendAll, so Serve returns false
    // and Run finishes.
    shutdown(fd_, SHUT_RDWR);
}

void Connection::Run()
{
    Log(Level::Info, "connection %llu on %s: uid %u pid %d", static_cast<unsigned long long>(id_), socketName_.c_str(),
        static_cast<unsigned>(peer_.uid), static_cast<int>(peer_.pid));
    // Serve returns false on end of stream, malformed or truncated input, stop, or a reply the
    // client did not take. End then runs once, after the last request.
    while (Serve()) {}
    session_->End();
    Log(Level::Info, "connection %llu on %s ended", static_cast<unsigned long long>(id_), socketName_.c_str());
    // done_ is set last, after End has run. From then on the server's counts leave this connection
    // out and Reap may destroy it.
    done_.store(true);
}

bool Connection::Serve()
{
    devproto::RequestHeader header{};
    std::uint8_t bytes[sizeof header];
    // Between requests a client may stay idle as long as it likes; a request once begun must be
    // complete within the message limit.
    IoResult result = devproto::ReceiveAll(fd_, bytes, 1, devproto::Deadline::max(), &stop_);
    if (result != IoResult::Done) return false;
    const auto deadline = std::chrono::steady_clock::now() + kMessageLimit;
    // Example: if the header's remaining bytes take 1 s of the 5000 ms limit, the input that
    // follows gets the other 4 s, because both reads share the same deadline.
    result = devproto::ReceiveAll(fd_, bytes + 1, sizeof bytes - 1, deadline, &stop_);
    const devproto::HeaderCheck check =
        result == IoResult::Done ? devproto::DecodeRequestHeader(bytes, header) : devproto::HeaderCheck::Ok;
    if (check != devproto::HeaderCheck::Ok) {
        Log(Level::Error, "connection %llu on %s: malformed request (%s); closing it",
            static_cast<unsigned long long>(id_), socketName_.c_str(), devproto::HeaderCheckText(check));
        return false;
    }
    if (result == IoResult::Done && header.inputSize > 0) {
        // input_ is reused from request to request and resized to the size the header declares.
        input_.resize(header.inputSize);
        result = devproto::ReceiveAll(fd_, input_.data(), header.inputSize, deadline, &stop_);
    }
    // Only a timeout or a client that left is logged. Any other result that is not Done, such as a
    // host stop, ends the connection silently.
    if (result == IoResult::TimedOut || result == IoResult::Cut) {
        Log(Level::Error, "connection %llu on %s: truncated request (%s); closing it",
            static_cast<unsigned long long>(id_), socketName_.c_str(),
            result == IoResult::TimedOut ? "the rest did not come in time" : "the client left in the middle");
    }
    if (result != IoResult::Done) return false;
    const std::span<const std::uint8_t> input(input_.data(), header.inputSize);
    const auto operation = static_cast<Operation>(header.operation);
    // Nothing runs now: a cancel that arrives after its request ended has nothing to cancel.
    if (operation == Operation::Cancel) return true;
    if (operation == Operation::StoreQuery) {
        const std::span<const std::uint8_t> path(reinterpret_cast<const std::uint8_t*>(storePath_.data()),
                                                 storePath_.size());
        // The path is never cut short. Example: a 40-byte path with outputSize 32 gets
        // STATUS_BUFFER_TOO_SMALL, information 0 and no bytes.
        if (path.size() > header.outputSize) return Reply(STATUS_BUFFER_TOO_SMALL, 0, {}, header.outputSize);
        return Reply(STATUS_SUCCESS, static_cast<std::uint32_t>(path.size()), path, header.outputSize);
    }
    // Registry requests are served without marking busy_, so the watch thread never watches them
    // and they cannot be cancelled.
    if (operation == Operation::RegistryCreateKey || operation == Operation::RegistryKeyExists ||
        operation == Operation::RegistryRead || operation == Operation::RegistryWrite) {
        const std::string who =
            "uid " + std::to_string(peer_.uid) + " pid " + std::to_string(peer_.pid) + " on " + socketName_;
        const RegistryAnswer answer =
            ServeRegistryRequest(operation, input, header.outputSize, peer_.uid, who, refusals_);
        return Reply(answer.status, answer.information, answer.output, header.outputSize);
    }
    {
        // serial_ is bumped and cancel_ cleared under the lock before busy_ goes up. A cancel left
        // over from the previous request therefore neither matches nor carries over.
        std::lock_guard lock(requestMutex_);
        ++serial_;
        cancel_.store(false);
        busy_ = true;
    }
    const Response response = session_->Handle(header, input, cancel_);
    {
        std::lock_guard lock(requestMutex_);
        // Once busy_ is false, a Cancel for this serial does nothing.
        busy_ = false;
    }
    if (Reply(response.status, response.information, response.output, header.outputSize)) return true;
    // During a host stop, Shutdown is expected to make the reply fail, so the warning is given
    // only otherwise.
    if (!stop_.load()) {
        Log(Level::Warning, "connection %llu on %s: its %s reply was not taken (the client left or stopped reading)",
            static_cast<unsigned long long>(id_), socketName_.c_str(), devproto::OperationName(header.operation));
    }
    return false;
}

bool Connection::Reply(NTSTATUS status, std::uint32_t information, std::span<const std::uint8_t> output,
                       std::uint32_t room)
{
    // Output beyond the client's room is cut off, while information is sent unchanged. Example:
    // 100 bytes with room 64 sends 64 bytes and the original information.
    if (output.size() > room) output = output.first(room);
    const devproto::ReplyHeader header =
        devproto::MakeReply(status, information, static_cast<std::uint32_t>(output.size()));
    // A client that stops taking its replies ends its connection instead of holding this thread.
    const auto deadline = std::chrono::steady_clock::now() + kReplyTakeLimit;
    // The header and the payload share one kReplyTakeLimit deadline, and the payload send is
    // skipped when there is nothing to send.
    return devproto::SendAll(fd_, &header, sizeof header, deadline) &&
           (output.empty() || devproto::SendAll(fd_, output.data(), output.size(), deadline));
}

}  // namespace camdriverd
