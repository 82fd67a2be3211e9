// The registry store of a driver host, as a client reaches it: every call is a request on the
// host's capture socket, which the host carries out on its own store (only for what the camera
// library uses; the store stays writable by the host's user alone).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "registry/registry_key_source.h"
#include "user/device_connection.h"

namespace devproto {

// A registry call waits this long for its reply (the host's store may be busy up to 2 s).
inline constexpr std::chrono::milliseconds kRegistryReplyLimit{3000};

// Thread-safe: one connection, its requests serialized by the connection and reconnected (under
// mutex_) after the host ended it.
class HostRegistry final : public camdev::RegistryKeySource {
public:
    enum class Reach { Served, NoHost, Refused };
    // Connects to the host serving runtimeDir. Null when none serves it (`reach` NoHost), or when it
    // refuses this client (`reach` Refused, `status` the refusal's status).
    static std::shared_ptr<HostRegistry> Connect(const std::string& runtimeDir, Reach& reach, std::int32_t& status);

    // False once the host ended the connection (the next call connects again).
    bool connected();

    NTSTATUS CreateKey(std::string_view key, bool* created) override;
    NTSTATUS KeyExists(std::string_view key) override;
    NTSTATUS ReadValue(std::string_view key, std::string_view name, camdev::RegistryValue* value) override;
    NTSTATUS WriteValue(std::string_view key, std::string_view name, ULONG type, const void* data,
                        std::size_t length) override;

private:
    HostRegistry(std::string runtimeDir, std::shared_ptr<DeviceConnection> connection)
        : runtimeDir_(std::move(runtimeDir)), connection_(std::move(connection))
    {}
    NTSTATUS Call(Operation operation, const RegistryRequest& request, bool withValue, std::span<std::uint8_t> output,
                  Reply& reply);

    const std::string runtimeDir_;
    std::mutex mutex_;
    std::shared_ptr<DeviceConnection> connection_;  // guarded by mutex_; null after a loss
};

}  // namespace devproto
