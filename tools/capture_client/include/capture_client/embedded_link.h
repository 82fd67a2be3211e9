// The capture filter of a driver hosted in this process: each request goes straight to its port.
#pragma once

#include "capture_client/driver_link.h"
#include "driver_host/driver_host.h"

namespace capture {

// Thread-safe as the host is: requests of several threads go to the port as the class sends them.
class EmbeddedLink final : public DriverLink {
public:
    explicit EmbeddedLink(driverhost::DriverHost& host) : host_(host) {}

    NTSTATUS StreamInfo(DeviceDescription& description) override;
    NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                      ULONG& returned) override;
    NTSTATUS Intersect(const KS_DATARANGE_VIDEO& range, std::span<std::uint8_t> format, ULONG& returned) override;
    std::unique_ptr<StreamLink> OpenStream(const KS_DATAFORMAT_VIDEOINFOHEADER& format, NTSTATUS& status,
                                           std::string& error) override;

private:
    driverhost::DriverHost& host_;
};

}  // namespace capture
