// Transfer records of the pools: one request packet, its URB, its data buffer, a pipe-reset URB and a DPC each.
#pragma once

#include "kernel/dpc.h"
#include "kernel/io.h"
#include "kernel/usb.h"

class CIoIrp;
class USBDEV;

// Who holds a record; changed only by compare-and-exchange so that a record given up by a
// stop that timed out is freed by whichever side sees it last, never twice and never early.
constexpr LONG kRecordIdle = 0;      // owned by the pool
constexpr LONG kRecordOut = 1;       // at the bus, or in its completion or re-arming DPC
constexpr LONG kRecordOrphaned = 2;  // the pool was freed while the record was out

struct KT400_TRANSFER_OBJECT {
    IRP* irp;
    URB* urb;
    UCHAR* buffer;
    CIoIrp* ioIrp;
    LONG completionWord;  // kRecordIdle, kRecordOut or kRecordOrphaned
    URB* resetUrb;
    USBDEV* usbdev;
    KDPC dpc;
    LONG completedAtOnce;
};

// Same fields as the isochronous record.
using KT400_BULK_OBJECT = KT400_TRANSFER_OBJECT;

// The interrupt record: the common fields, then room for the interrupt data.
struct KT400_CONTROL_OBJECT : KT400_TRANSFER_OBJECT {
    UCHAR interruptData[8];  // the interrupt byte as received
};
