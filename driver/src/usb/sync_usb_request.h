// One synchronous request to the USB device object, bounded in time, that can be given up safely.
#pragma once

#include "kernel/io.h"
#include "kernel/usb.h"

// How a synchronous request ended.
struct SyncUsbResult {
    NTSTATUS status;       // the request's status; STATUS_IO_TIMEOUT when the wait ran out
    bool noRequestPacket;  // the request packet could not be built
    ULONG portStatus;      // the status word of IOCTL_INTERNAL_USB_GET_PORT_STATUS
};

// Sends the internal device control to `target` and waits at most `wait` (negative, 100 ns)
// for it. The bus never sees the caller's URB or transfer buffer: it works on copies inside a
// pool record shared by the waiter and the completion routine, copied back when the request
// ends. When the wait runs out the request is cancelled and waited for once more as long; if
// it still has not come back, the waiter leaves and the completion routine frees the record
// when the request finally ends, so it never lands in released memory or a dead wait.
SyncUsbResult SendSyncUsbRequest(DEVICE_OBJECT* target, ULONG controlCode, URB* urb, LONGLONG wait);
