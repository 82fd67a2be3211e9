// Throughput of the isochronous completion routine's frame assembly, in bytes of packet data per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "driver/device_extension.h"
#include "driver/io_irp.h"
#include "driver/usbdev.h"
#include "kernel/dispatch_thread.h"

namespace {

// Every iso packet carries a full 1023 bytes, so one transfer is 32 * 1023 = 32736 bytes.
constexpr ULONG kPacket = 1023;
constexpr std::size_t kFrameData = 24000;  // a typical compressed VGA frame
// The number of frames in the generated stream. The benchmark loops over it.
constexpr int kFrames = 64;

// A DPC routine that does nothing. The transfer record's DPC must be initialised with some
// routine.
void Idle(KDPC*, PVOID, PVOID, PVOID) {}

// The camera's byte stream: marker, header, compressed-looking data, over and over.
std::vector<UCHAR> CameraStream()
{
    // A fixed seed gives the same byte stream on every run, so results compare across builds.
    std::mt19937 random(7);
    std::vector<UCHAR> stream;
    for (int f = 0; f < kFrames; ++f) {
        stream.insert(stream.end(), std::begin(kStartMarker), std::end(kStartMarker));
        for (int i = 0; i < kHeaderBytes; ++i) stream.push_back(static_cast<UCHAR>(f + i));
        for (std::size_t i = 0; i < kFrameData; ++i) stream.push_back(static_cast<UCHAR>(random()));
    }
    return stream;
}

// Drives USBDEV::IsoIrpComplete directly with a single prepared IRP/URB, moving only the buffer
// pointer from one transfer to the next. The ring buffer is opened and running before the first
// call.
void BM_IsoIrpCompleteAssembly(benchmark::State& state)
{
    HW_STREAM_REQUEST_BLOCK srb{};
    PORT_CONFIGURATION_INFORMATION config{};
    srb.CommandData.ConfigInfo = &config;
    auto* ext = new CDeviceExtension(&srb);
    USBDEV& usb = *ext->usbdev;
    CIoIrp& pools = *usb.ioIrp;
    usb.openSORingBuf(kRingWidth, kRingHeight);
    usb.runSO();
    usb.maxFrameBytes = kMaxFrameBytes;
    pools.videoState = kPoolRunning;

    // The stream laid out as the host controller leaves it: one 32-packet transfer after another.
    std::vector<UCHAR> stream = CameraStream();
    // Only whole transfers are used and any tail is left out. With 64 frames of 24000 data bytes
    // each, that is at least 46 transfers.
    const std::size_t transfers = stream.size() / (kIsoPacketsPerTransfer * kPacket);
    // Appends kIsoBufferBytes of zeroed bytes after the stream's last byte.
    stream.resize(stream.size() + kIsoBufferBytes);
    std::vector<UCHAR> urbBytes(GET_ISO_URB_SIZE(kIsoPacketsPerTransfer));
    auto* urb = reinterpret_cast<URB*>(urbBytes.data());
    std::vector<UCHAR> irpBytes(IoSizeOfIrp(1));
    auto* irp = reinterpret_cast<IRP*>(irpBytes.data());
    // The IRP lives in a plain byte buffer sized for one stack location.
    IoInitializeIrp(irp, IoSizeOfIrp(1), 1);
    KT400_TRANSFER_OBJECT record{};
    record.irp = irp;
    record.urb = urb;
    record.buffer = stream.data();
    record.ioIrp = &pools;
    record.usbdev = &usb;
    record.completionWord = kRecordOut;
    KeInitializeDpc(&record.dpc, Idle, nullptr);
    auto& iso = urb->UrbIsochronousTransfer;
    iso.NumberOfPackets = kIsoPacketsPerTransfer;
    // Packet i starts at i * 1023 with length 1023 and status 0, so the packets tile the transfer
    // with no gaps.
    for (ULONG i = 0; i < kIsoPacketsPerTransfer; ++i) iso.IsoPacket[i] = {i * kPacket, kPacket, 0};

    std::size_t next = 0;
    for (auto _ : state) {
        // Steps through the transfers in order and wraps back to the first after the last one.
        record.buffer = stream.data() + next * kIsoPacketsPerTransfer * kPacket;
        next = (next + 1) % transfers;
        // Called with a null device object, the way the completion routine receives only the IRP
        // and its context here.
        USBDEV::IsoIrpComplete(nullptr, irp, &record);
    }
    // Bytes processed are iterations * 32736, which is the packet data handed to the routine.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kIsoPacketsPerTransfer * kPacket);
    // framesPublished is reported as frames per second over the run.
    state.counters["frames"] = benchmark::Counter(usb.framesPublished, benchmark::Counter::kIsRate);
    // Waits for the dispatch thread to go idle before the extension is deleted.
    kernel::WaitForDispatchIdle();
    delete ext;
}
BENCHMARK(BM_IsoIrpCompleteAssembly);

}  // namespace
