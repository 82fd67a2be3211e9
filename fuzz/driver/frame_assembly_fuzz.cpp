// Feeds arbitrary transfers to the video completion routines: isochronous transfers with per-packet
// offsets, lengths and statuses, and bulk transfers of any length. Frames that come out are read
// in full by a reader that takes and returns slots as the frame reader does.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/device_extension.h"
#include "driver/io_irp.h"
#include "driver/usbdev.h"
#include "fuzz_input.h"
#include "kernel/dispatch_thread.h"

namespace {

void Idle(KDPC*, PVOID, PVOID, PVOID) {}

struct Assembler {
    Assembler()
    {
        srb.CommandData.ConfigInfo = &config;
        ext = new CDeviceExtension(&srb);
        usb().openSORingBuf(kRingWidth, kRingHeight);
        usb().maxFrameBytes = kMaxFrameBytes;
    }
    USBDEV& usb() { return *ext->usbdev; }

    HW_STREAM_REQUEST_BLOCK srb{};
    PORT_CONFIGURATION_INFORMATION config{};
    CDeviceExtension* ext = nullptr;
};

// Takes every ready frame and reads all of it, as the frame reader would.
void DrainFrames(USBDEV& usb)
{
    for (;;) {
        LONGLONG time = 0;
        ULONG length = 0, quality = 0, sequence = 0;
        const UCHAR* frame = usb.FrameBufGet(&time, &length, &quality, &sequence);
        if (frame == nullptr) return;
        if (length > usb.slotRoom) __builtin_trap();
        volatile UCHAR sum = 0;
        for (ULONG i = 0; i < length; ++i) sum = static_cast<UCHAR>(sum + frame[i]);
        usb.FrameBufRet();
    }
}

// One transfer record with its request and URB, as a pool holds it. It outlives every input: the
// completion routine queues the record's re-arming DPC, which runs later on the dispatch thread.
struct Record {
    Record(USBDEV& usb, UCHAR* buffer, std::size_t urbBytes) : urbMemory(urbBytes), irpMemory(IoSizeOfIrp(1))
    {
        IoInitializeIrp(irp(), IoSizeOfIrp(1), 1);
        record.irp = irp();
        record.urb = urb();
        record.buffer = buffer;
        record.ioIrp = usb.ioIrp;
        record.usbdev = &usb;
        KeInitializeDpc(&record.dpc, Idle, nullptr);
    }
    URB* urb() { return reinterpret_cast<URB*>(urbMemory.data()); }
    IRP* irp() { return reinterpret_cast<IRP*>(irpMemory.data()); }

    std::vector<UCHAR> urbMemory;
    std::vector<UCHAR> irpMemory;
    KT400_TRANSFER_OBJECT record{};
};

void IsoTransfer(fuzz::Input& in, USBDEV& usb, std::vector<UCHAR>& buffer)
{
    static Record r(usb, buffer.data(), GET_ISO_URB_SIZE(kIsoPacketsPerTransfer));
    KT400_TRANSFER_OBJECT& record = r.record;
    URB* urb = r.urb();
    IRP* irp = r.irp();
    std::memset(urb, 0, r.urbMemory.size());
    record.completionWord = kRecordOut;
    record.completedAtOnce = 0;
    auto& iso = urb->UrbIsochronousTransfer;
    // Any count the bus could report, more than the record holds included.
    iso.NumberOfPackets = in.Byte() % (kIsoPacketsPerTransfer + 4);
    ULONG offset = 0;
    for (ULONG i = 0; i < std::min<ULONG>(iso.NumberOfPackets, kIsoPacketsPerTransfer); ++i) {
        const std::uint8_t kind = in.Byte();
        ULONG length = in.Word() % 1100;
        iso.IsoPacket[i].Offset = (kind & 0x80) != 0 ? in.Word() * 8u : offset;
        iso.IsoPacket[i].Length = length;
        iso.IsoPacket[i].Status = (kind & 0x40) != 0 ? 0xC0000011 : 0;
        if (iso.IsoPacket[i].Offset < kIsoBufferBytes) {
            length = std::min(length, kIsoBufferBytes - iso.IsoPacket[i].Offset);
            in.Bytes(buffer.data() + iso.IsoPacket[i].Offset, length);
        }
        offset += 1023;
    }
    iso.ErrorCount = in.Byte() % 40;
    iso.Hdr.Status = (in.Byte() & 0x0F) == 0 ? 0xC0000011 : 0;
    irp->IoStatus.Status = STATUS_SUCCESS;
    usb.pendingError = 0;
    WriteShared(usb.ioIrp->videoInFlight, 2);
    USBDEV::IsoIrpComplete(nullptr, irp, &record);
}

void BulkTransfer(fuzz::Input& in, USBDEV& usb, std::vector<UCHAR>& buffer)
{
    static Record r(usb, buffer.data(), sizeof(URB));
    KT400_BULK_OBJECT& record = r.record;
    URB& urb = *r.urb();
    IRP* irp = r.irp();
    std::memset(&urb, 0, sizeof(urb));
    record.completionWord = kRecordOut;
    // The bus reports at most what the record asked for; a longer report is clamped by the routine.
    const ULONG length = in.Word() % (kBulkBufferBytes + 64);
    in.Bytes(buffer.data(), std::min(length, kBulkBufferBytes));
    urb.UrbBulkOrInterruptTransfer.TransferBufferLength = length;
    urb.UrbBulkOrInterruptTransfer.Hdr.Status = (in.Byte() & 0x1F) == 0 ? 0xC0000011 : 0;
    irp->IoStatus.Status = STATUS_SUCCESS;
    usb.pendingError = 0;
    WriteShared(usb.ioIrp->videoInFlight, 2);
    USBDEV::IsoIrpComplete_Bulk(nullptr, irp, &record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Assembler assembler;
    USBDEV& usb = assembler.usb();
    usb.resetSORingBuf();
    usb.runSO();
    WriteShared(usb.ioIrp->videoState, kPoolRunning);
    static std::vector<UCHAR> buffer(std::max<ULONG>(kIsoBufferBytes, kBulkBufferBytes));
    fuzz::Input in(data, size);
    const bool bulk = (in.Byte() & 1) != 0;
    usb.isoVideo = bulk ? 0 : 1;
    while (!in.Empty()) {
        if (bulk) {
            BulkTransfer(in, usb, buffer);
        } else {
            IsoTransfer(in, usb, buffer);
        }
        if ((in.Byte() & 3) == 0) DrainFrames(usb);
    }
    DrainFrames(usb);
    kernel::WaitForDispatchIdle();
    return 0;
}
