// The capture filter of the driver host (camdriverd), reached through its capture socket.
#pragma once

#include <memory>
#include <string>

#include "capture_client/driver_link.h"
#include "user/device_connection.h"

namespace capture {

// Thread-safe: the connection carries one request at a time. A connection the host ended makes
// every request fail with STATUS_DEVICE_NOT_CONNECTED.
class SocketLink final : public DriverLink {
public:
    // Connects to the capture socket in runtimeDir. Null with `error` set (and `missing` true
    // when no host serves that directory) on failure.
    static std::unique_ptr<SocketLink> Connect(const std::string& runtimeDir, std::string& error, bool& missing);

    NTSTATUS StreamInfo(DeviceDescription& description) override;
    NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                      ULONG& returned) override;
    NTSTATUS Intersect(const KS_DATARANGE_VIDEO& range, std::span<std::uint8_t> format, ULONG& returned) override;
    std::unique_ptr<StreamLink> OpenStream(const KS_DATAFORMAT_VIDEOINFOHEADER& format, NTSTATUS& status,
                                           std::string& error) override;
    // The registry store the host keeps the settings in (empty when it does not say). A host that
    // refuses this client says so here: devproto::kRefusedNotAllowed or kRefusedBusy.
    NTSTATUS StorePath(std::string& path);

private:
    explicit SocketLink(std::shared_ptr<devproto::DeviceConnection> connection) : connection_(std::move(connection)) {}
    std::shared_ptr<devproto::DeviceConnection> connection_;
};

// One property request over a connection (device or stream property, by `operation`).
NTSTATUS SocketProperty(devproto::DeviceConnection& connection, devproto::Operation operation, SRB_COMMAND command,
                        std::span<const std::uint8_t> property, std::span<std::uint8_t> value, ULONG& returned);

}  // namespace capture
