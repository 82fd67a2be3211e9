// Registry calls as requests to the driver host.
#include "user/host_registry.h"

#include <errno.h>

#include <cstring>
#include <vector>

#include "user/socket_io.h"

namespace devproto {
namespace {

// A reply that is no answer at all: the host went away, broke the protocol or stayed silent.
constexpr NTSTATUS kHostLost = STATUS_REGISTRY_IO_FAILED;

// A first request that only a serving host answers with success.
bool Refusal(DeviceConnection& connection, std::int32_t& status)
{
    std::vector<std::uint8_t> path(4096);
    Reply reply;
    // No answer counts as a refusal, so Connect hands out no registry object; the status reports
    // the host as lost.
    if (!connection.Transact(Operation::StoreQuery, 0, {}, path, reply, nullptr, kRegistryReplyLimit)) {
        status = kHostLost;
        return true;
    }
    status = reply.status;
    // Any other status, even a failure, lets the connection be used.
    return reply.status == kRefusedNotAllowed || reply.status == kRefusedBusy;
}

}  // namespace

std::shared_ptr<HostRegistry> HostRegistry::Connect(const std::string& runtimeDir, Reach& reach, std::int32_t& status)
{
    int error = 0;
    std::shared_ptr<DeviceConnection> connection = DeviceConnection::Connect(runtimeDir, kCaptureSocket, error);
    status = 0;
    if (!connection) {
        // The three errors that mean no host is listening give NoHost. Every other connect error
        // is treated as refused. Both cases report kRefusedNotAllowed as the status.
        reach = error == ENOENT || error == ECONNREFUSED || error == ENOTDIR ? Reach::NoHost : Reach::Refused;
        status = kRefusedNotAllowed;
        return nullptr;
    }
    if (Refusal(*connection, status)) {
        reach = Reach::Refused;
        return nullptr;
    }
    reach = Reach::Served;
    return std::shared_ptr<HostRegistry>(new HostRegistry(runtimeDir, std::move(connection)));
}

bool HostRegistry::connected()
{
    // False after a failed transaction dropped the connection; the next Call reconnects.
    std::lock_guard lock(mutex_);
    return connection_ != nullptr;
}

NTSTATUS HostRegistry::Call(Operation operation, const RegistryRequest& request, bool withValue,
                            std::span<std::uint8_t> output, Reply& reply)
{
    std::shared_ptr<DeviceConnection> connection;
    {
        // Only fetching or reconnecting the shared connection happens under the lock. The
        // transaction runs on a local copy, so one slow host reply does not hold mutex_.
        std::lock_guard lock(mutex_);
        if (!connection_) {
            int error = 0;
            // A reconnect failure leaves connection_ null; the call then returns kHostLost and the
            // next call tries again.
            connection_ = DeviceConnection::Connect(runtimeDir_, kCaptureSocket, error);
        }
        connection = connection_;
    }
    if (!connection) return kHostLost;
    const std::vector<std::uint8_t> input = EncodeRegistryRequest(request, withValue);
    if (connection->Transact(operation, 0, input, output, reply, nullptr, kRegistryReplyLimit)) return reply.status;
    // The connection is unusable now; the next call connects again.
    std::lock_guard lock(mutex_);
    // Drops the connection only if no other thread has already replaced it, so a fresh connection
    // is not thrown away.
    if (connection_ == connection) connection_.reset();
    return kHostLost;
}

NTSTATUS HostRegistry::CreateKey(std::string_view key, bool* created)
{
    Reply reply;
    const NTSTATUS status = Call(Operation::RegistryCreateKey, {std::string(key), {}, 0, {}}, false, {}, reply);
    // Only a successful reply with information 1 reports a new key; any other information value
    // means the key already existed or was not created.
    if (created != nullptr) *created = NT_SUCCESS(status) && reply.information == 1;
    return status;
}

NTSTATUS HostRegistry::KeyExists(std::string_view key)
{
    Reply reply;
    // The reply status itself is the answer: success means the key exists.
    return Call(Operation::RegistryKeyExists, {std::string(key), {}, 0, {}}, false, {}, reply);
}

NTSTATUS HostRegistry::ReadValue(std::string_view key, std::string_view name, camdev::RegistryValue* value)
{
    // Room for the 4-byte type plus the largest value DecodeRegistryRequest accepts.
    std::vector<std::uint8_t> output(4 + kMaxRegistryData);
    Reply reply;
    const NTSTATUS status =
        Call(Operation::RegistryRead, {std::string(key), std::string(name), 0, {}}, false, output, reply);
    if (!NT_SUCCESS(status)) return status;
    // A successful reply must hold at least the type. With outputSize 10, the type is followed by
    // 6 data bytes.
    if (reply.outputSize < 4) return kHostLost;
    std::uint32_t type = 0;
    // The type is copied in host byte order from the first 4 reply bytes; `value` must not be
    // null.
    std::memcpy(&type, output.data(), sizeof type);
    value->type = type;
    value->data.assign(output.begin() + 4, output.begin() + reply.outputSize);
    return status;
}

NTSTATUS HostRegistry::WriteValue(std::string_view key, std::string_view name, ULONG type, const void* data,
                                  std::size_t length)
{
    // The same data limit the host's decoder enforces. Null data is accepted only for an empty
    // value.
    if (length > kMaxRegistryData || (length > 0 && data == nullptr)) return STATUS_INVALID_PARAMETER;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    RegistryRequest request{std::string(key), std::string(name), type, {bytes, bytes + length}};
    Reply reply;
    return Call(Operation::RegistryWrite, request, true, {}, reply);
}

}  // namespace devproto
