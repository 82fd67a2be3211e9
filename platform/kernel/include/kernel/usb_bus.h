// Host side of the USB bus stand-in: one hub port with one device backend behind it,
// published as the physical device object the driver sends its URBs to.
#pragma once

#include <memory>

#include "kernel/io.h"
#include "kernel/usb_backend.h"

namespace kernel {

// Serves IRP_MJ_INTERNAL_DEVICE_CONTROL on its device object: URB submission (0x220003),
// port reset (0x220007), port status (0x220013) and port enable (0x220017).
// Descriptor, vendor, selection, abort and reset-pipe URBs are carried out synchronously
// and complete inside IofCallDriver; bulk, interrupt and isochronous URBs return
// STATUS_PENDING and complete at dispatch level on the dispatch thread when the backend
// hands them back. Pending transfer packets can be cancelled with IoCancelIrp.
class UsbBus {
public:
    explicit UsbBus(UsbDeviceBackend& backend);
    // Aborts whatever is still pending and waits (bounded) until it has come back.
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    DEVICE_OBJECT* PhysicalDeviceObject() const;
    // Transfers handed to the backend and not yet completed upward.
    int PendingTransfers() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kernel
