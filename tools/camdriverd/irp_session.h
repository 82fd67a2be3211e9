// A connection to a device object of the driver's namespace: create, close, read, write and
// device I/O control as request packets (IRPs) to the device's driver, with one file object per
// connection, as the I/O manager sends them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "irp_call.h"
#include "kernel/io.h"
#include "session.h"

namespace camdriverd {

class IrpSession final : public Session {
public:
    // `linkName` is the device's symbolic link ("\DosDevices\NAME"); packets the driver never
    // hands back go to `orphans`.
    IrpSession(std::string linkName, IrpOrphans& orphans) : linkName_(std::move(linkName)), orphans_(orphans) {}
    ~IrpSession() override { End(); }

    Response Handle(const devproto::RequestHeader& header, std::span<const std::uint8_t> input,
                    const std::atomic<bool>& cancel) override;
    // A client that goes away without closing gets the close the I/O manager sends when the
    // last handle of a file object goes.
    void End() override;

private:
    Response Create(const std::atomic<bool>& cancel);
    Response Call(UCHAR major, ULONG code, std::span<const std::uint8_t> input, std::uint32_t outputSize,
                  const std::atomic<bool>& cancel);

    std::string linkName_;
    IrpOrphans& orphans_;
    DEVICE_OBJECT* device_ = nullptr;  // referenced from create to close
    FILE_OBJECT file_{};
    std::vector<std::uint8_t> output_;
};

}  // namespace camdriverd
