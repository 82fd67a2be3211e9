// File-object requests of one connection to a device of the driver's namespace.
#include "irp_session.h"

#include <algorithm>

namespace camdriverd {
namespace {

using devproto::Operation;

}  // namespace

// Create is tested first because it is the only operation that works before a device is held; any
// other operation on an unopened session answers INVALID_DEVICE_STATE, and an unknown operation
// value answers INVALID_DEVICE_REQUEST.
Response IrpSession::Handle(const devproto::RequestHeader& header, std::span<const std::uint8_t> input,
                            const std::atomic<bool>& cancel)
{
    const auto operation = static_cast<Operation>(header.operation);
    if (operation == Operation::Create) return Create(cancel);
    if (device_ == nullptr) return {STATUS_INVALID_DEVICE_STATE, 0, {}};
    switch (operation) {
    // Close goes through End, so a later Create may open the session again.
    case Operation::Close: End(); return {STATUS_SUCCESS, 0, {}};
    case Operation::Read: return Call(IRP_MJ_READ, 0, {}, header.outputSize, cancel);
    case Operation::Write: return Call(IRP_MJ_WRITE, 0, input, 0, cancel);
    case Operation::DeviceControl: return Call(IRP_MJ_DEVICE_CONTROL, header.code, input, header.outputSize, cancel);
    default: return {STATUS_INVALID_DEVICE_REQUEST, 0, {}};
    }
}

Response IrpSession::Create(const std::atomic<bool>& cancel)
{
    if (device_ != nullptr) return {STATUS_INVALID_DEVICE_STATE, 0, {}};
    DEVICE_OBJECT* device = kernel::IoReferenceDevice(linkName_.c_str());
    if (device == nullptr) return {STATUS_NO_SUCH_DEVICE, 0, {}};
    // The file object is cleared so that nothing of an earlier connection reaches the driver; on a
    // failed create the reference just taken is dropped, and only a successful one is kept in
    // device_ for End to release.
    file_ = {};
    file_.DeviceObject = device;
    const IrpOutcome outcome = CallDevice(device, {IRP_MJ_CREATE, 0, &file_, {}, 0}, cancel, orphans_);
    if (!NT_SUCCESS(outcome.status)) {
        kernel::IoDereferenceDevice(device);
        return {outcome.status, 0, {}};
    }
    device_ = device;
    return {outcome.status, 0, {}};
}

Response IrpSession::Call(UCHAR major, ULONG code, std::span<const std::uint8_t> input, std::uint32_t outputSize,
                          const std::atomic<bool>& cancel)
{
    // The driver deleted the device: it is gone for this client, whatever name it may get again.
    if (kernel::IoDeviceDeletePending(device_)) return {STATUS_DEVICE_NOT_CONNECTED, 0, {}};
    IrpOutcome outcome = CallDevice(device_, {major, code, &file_, input, outputSize}, cancel, orphans_);
    output_ = std::move(outcome.output);
    // The driver's information is clamped to 32 bits: a count of 0x100000000 is reported as
    // 0xFFFFFFFF.
    const auto information = static_cast<std::uint32_t>(std::min<ULONG_PTR>(outcome.information, UINT32_MAX));
    return {outcome.status, information, output_};
}

void IrpSession::End()
{
    // With no device held End does nothing, so the destructor after a Close sends no second close;
    // a device the driver is deleting gets no close, but its reference is still dropped.
    if (device_ == nullptr) return;
    if (!kernel::IoDeviceDeletePending(device_)) {
        // The close is not cancelled: the driver must hear that its client is gone.
        const std::atomic<bool> never{false};
        CallDevice(device_, {IRP_MJ_CLOSE, 0, &file_, {}, 0}, never, orphans_);
    }
    kernel::IoDereferenceDevice(device_);
    device_ = nullptr;
}

}  // namespace camdriverd
