// The `sim` USB backend in real time: requests, isochronous timing, a frame reader that decodes
// what arrives to exactly what the camera rendered, still data over bulk, unplug and abort.
#include "camera/sim_usb_backend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "camera/command_interpreter.h"
#include "camera/wire_format.h"
#include "camera_host.h"

namespace kernel {
namespace {

using namespace std::chrono_literals;

// Endpoint addresses with the USB direction bit set: 0x81 is IN endpoint 1 for video, and 0x82 is
// IN endpoint 2 for bulk.
constexpr std::uint8_t kVideo = 0x81;
constexpr std::uint8_t kBulkIn = 0x82;

// Collects completed transfers for the test thread.
class Sink final : public UsbCompletionSink {
public:
    // Queues the transfer under the lock and wakes next(), so completions reach the waiting test
    // thread in the order they arrive.
    void complete(UsbTransfer& transfer) override
    {
        std::lock_guard lock(mutex_);
        done_.push_back(&transfer);
        changed_.notify_all();
    }
    // Returns the oldest completed transfer, or nullptr once limit passes with none. With 0 ms it
    // returns only what is already queued.
    UsbTransfer* next(std::chrono::milliseconds limit = 2000ms)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return !done_.empty(); })) return nullptr;
        UsbTransfer* t = done_.front();
        done_.pop_front();
        return t;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<UsbTransfer*> done_;
};

// One isochronous transfer record as the driver's pool keeps it: 32 packets of P bytes.
struct IsoRecord {
    static constexpr std::uint32_t kPackets = 32;
    std::vector<std::uint8_t> buffer;
    std::vector<UsbIsoPacket> packets;
    UsbTransfer transfer;

    // The buffer holds all 32 packets back to back, and each packet keeps its own offset into it.
    explicit IsoRecord(std::uint32_t packetSize) : buffer(kPackets * packetSize), packets(kPackets) { arm(packetSize); }
    void arm(std::uint32_t packetSize)
    {
        // Lays packet i at offset i x packetSize, so with 1023 bytes the last packet starts at
        // 31,713. It also resets the transfer, so the same record can be submitted again.
        for (std::uint32_t i = 0; i < kPackets; ++i) packets[i] = {i * packetSize, packetSize, 0, UsbResult::Ok};
        transfer = {};
        transfer.endpoint = kVideo;
        transfer.type = UsbTransferType::Isochronous;
        transfer.buffer = buffer.data();
        transfer.length = static_cast<std::uint32_t>(buffer.size());
        transfer.packets = packets;
    }
};

UsbControlResult control(SimUsbBackend& backend, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                         std::uint16_t index, std::span<std::uint8_t> data)
{
    // Builds the setup with wLength taken from data.size() and waits up to 1500 ms.
    return backend.controlTransfer({type, request, value, index, static_cast<std::uint16_t>(data.size())}, data,
                                   1500ms);
}

// The command exchange on real time, as the driver does it (1 ms waits).
camera::CommandResponse command(SimUsbBackend& backend, camera::CommandPacket packet)
{
    // Sends the packet as a vendor interface write to kCommandSelector. It then polls the status
    // selector at most 1000 times, 1 ms apart, until kResponseReady is set, and reads the response
    // even if the bit never came.
    std::array<std::uint8_t, 1> status{};
    control(backend, 0x41, 0x08, camera::command::kCommandSelector, 0, packet);
    for (int i = 0; i < 1000; ++i) {
        control(backend, 0xC1, 0x00, camera::command::kStatusSelector, 0, status);
        if (status[0] & camera::command::kResponseReady) break;
        std::this_thread::sleep_for(1ms);
    }
    camera::CommandResponse response{};
    control(backend, 0xC1, 0x00, camera::command::kResponseSelector, 0, response);
    return response;
}

camera::CameraOptions quiet()
{
    camera::CameraOptions o;
    o.storedPictures = false;
    return o;
}

TEST(SimUsbBackend, DescriptorsConfigurationAndAlternates)
{
    camera::CameraOptions options = quiet();
    // refusedAlternate makes the camera stall a request for alternate setting 7, which leaves 6 in
    // place.
    options.refusedAlternate = 7;
    SimUsbBackend backend(options);
    std::vector<std::uint8_t> head(9);
    // The first nine bytes of the configuration descriptor carry its total length in bytes 2 and
    // 3, little-endian, and the second request fetches all of it.
    ASSERT_EQ(control(backend, 0x80, 0x06, 0x0200, 0, head).result, UsbResult::Ok);
    std::vector<std::uint8_t> full(head[2] | head[3] << 8);
    ASSERT_GT(full.size(), 256u);
    EXPECT_EQ(control(backend, 0x80, 0x06, 0x0200, 0, full).actualLength, full.size());
    EXPECT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    EXPECT_EQ(backend.setInterface(0, 6), UsbResult::Ok);
    EXPECT_EQ(backend.setInterface(0, 7), UsbResult::Stall);
    EXPECT_EQ(backend.camera().alternateSetting(), 6);
    // A port reset keeps the device connected and enabled but drops its configuration.
    EXPECT_EQ(backend.resetPort(), UsbResult::Ok);
    EXPECT_FALSE(backend.camera().configured()) << "the bus configures the device again after a reset";
    const auto port = backend.portStatus();
    EXPECT_TRUE(port.connected);
    EXPECT_TRUE(port.enabled);
}

TEST(SimUsbBackend, ReaderCutsIsochronousStreamIntoFramesThatDecodeToTheRenderedMosaic)
{
    SimUsbBackend backend(quiet());
    ASSERT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    ASSERT_EQ(backend.setInterface(0, 7), UsbResult::Ok);
    const std::uint32_t packetSize = 1023;
    // Puts the camera in dual mode 1 and resolution 2, and each command must come back with its
    // expected reply byte.
    EXPECT_EQ(command(backend, {camera::command::kDualModeSetting, 1})[0], 0x8C);
    EXPECT_EQ(command(backend, {camera::command::kSetResolution, 2})[0], 0x96);

    Sink sink;
    // Two records stay submitted at once; each one that completes is rearmed and resubmitted
    // below.
    IsoRecord records[2] = {IsoRecord(packetSize), IsoRecord(packetSize)};
    const auto submitted = std::chrono::steady_clock::now();
    for (IsoRecord& r : records) ASSERT_TRUE(backend.submit(r.transfer, sink));

    camera::test::FrameCutter cutter;
    bool first = true;
    // Stops after four whole frames or 40 completions, whichever comes first.
    for (int completions = 0; completions < 40 && cutter.frames().size() < 4; ++completions) {
        UsbTransfer* t = sink.next();
        ASSERT_NE(t, nullptr);
        if (first) {
            EXPECT_GE(std::chrono::steady_clock::now() - submitted, 31ms) << "32 bus frames must pass";
            first = false;
        }
        ASSERT_EQ(t->result, UsbResult::Ok);
        for (const UsbIsoPacket& p : t->packets) {
            ASSERT_EQ(p.result, UsbResult::Ok);
            ASSERT_LE(p.actualLength, packetSize);
            // Only actualLength bytes of each packet are stream data, and the rest of its slot is
            // ignored.
            cutter.feed(std::span(t->buffer + p.offset, p.actualLength));
        }
        // The completed pointer tells which record came back, so that record is the one rearmed
        // and resubmitted.
        IsoRecord& record = t == &records[0].transfer ? records[0] : records[1];
        record.arm(packetSize);
        ASSERT_TRUE(backend.submit(record.transfer, sink));
    }
    ASSERT_GE(cutter.frames().size(), 4u);
    for (const auto& frame : cutter.frames()) {
        camera::SentFrame sent;
        // trailer[0] keys the lookup of the frame the camera recorded as sent, and that frame
        // holds the mosaic it rendered.
        ASSERT_TRUE(backend.camera().sentFrame(frame.trailer[0], sent));
        const auto decoded = camera::test::decode(frame.data, sent.decoded.width, sent.decoded.height, sent.compressed);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(*decoded == sent.decoded) << "frame " << sent.sequence;
    }
    // Aborting returns both records still in flight, and a third wait of 50 ms must find nothing.
    backend.abortEndpoint(kVideo);
    EXPECT_NE(sink.next(), nullptr);
    EXPECT_NE(sink.next(), nullptr);
    EXPECT_EQ(sink.next(50ms), nullptr) << "each transfer completes exactly once";
}

TEST(SimUsbBackend, StillPictureOverBulkIsByteExact)
{
    // Default options include the stored pictures, so item 2 exists.
    SimUsbBackend backend{camera::CameraOptions{}};
    ASSERT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    const camera::CommandResponse r = command(backend, {camera::command::kGetOnePicture, 2, 0});
    ASSERT_EQ(r[0], 0x9A);
    // The reply is 0x9A followed by the item size as 24 bits, low byte first.
    const std::size_t size = r[1] | r[2] << 8 | r[3] << 16;
    const camera::StoredItem item = backend.camera().storedItem(2);
    ASSERT_EQ(size, item.bytes.size());

    // The bulk transfer asks for the padded size and must complete with all of it, the item's
    // bytes first.
    std::vector<std::uint8_t> buffer(camera::paddedSize(size));
    UsbTransfer t;
    t.endpoint = kBulkIn;
    t.type = UsbTransferType::Bulk;
    t.buffer = buffer.data();
    t.length = static_cast<std::uint32_t>(buffer.size());
    Sink sink;
    ASSERT_TRUE(backend.submit(t, sink));
    ASSERT_EQ(sink.next(3000ms), &t);
    ASSERT_EQ(t.result, UsbResult::Ok);
    ASSERT_EQ(t.actualLength, buffer.size());
    EXPECT_TRUE(std::equal(item.bytes.begin(), item.bytes.end(), buffer.begin()));
}

TEST(SimUsbBackend, UnplugEndsPendingTransfersAndRefusesNewOnes)
{
    SimUsbBackend backend(quiet());
    ASSERT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    std::vector<std::uint8_t> buffer(4096);
    UsbTransfer t;
    t.endpoint = kBulkIn;
    t.buffer = buffer.data();
    t.length = 4096;
    Sink sink;
    ASSERT_TRUE(backend.submit(t, sink));
    EXPECT_EQ(sink.next(20ms), nullptr) << "nothing to send: the transfer waits";
    // Unplugging must complete the waiting transfer with NoDevice. After that, submits, control
    // requests and port resets fail the same way.
    backend.camera().unplug();
    ASSERT_EQ(sink.next(), &t);
    EXPECT_EQ(t.result, UsbResult::NoDevice);
    EXPECT_FALSE(backend.submit(t, sink));
    EXPECT_FALSE(backend.portStatus().connected);
    std::array<std::uint8_t, 1> status{};
    EXPECT_EQ(control(backend, 0xC1, 0x00, 1, 0, status).result, UsbResult::NoDevice);
    EXPECT_EQ(backend.resetPort(), UsbResult::NoDevice);
}

TEST(SimUsbBackend, PortIsDisabledAfterTheDeviceWentAwayUntilReset)
{
    SimUsbBackend backend(quiet());
    backend.camera().unplug();
    // The port goes disabled as soon as the device leaves. After plugging back in it stays
    // disabled, and setConfiguration fails with NoDevice, until resetPort.
    EXPECT_FALSE(backend.portStatus().enabled);
    backend.camera().plug();
    const auto port = backend.portStatus();
    EXPECT_TRUE(port.connected);
    EXPECT_FALSE(port.enabled) << "a new connection needs a port reset";
    EXPECT_EQ(backend.setConfiguration(1), UsbResult::NoDevice);
    EXPECT_EQ(backend.resetPort(), UsbResult::Ok);
    EXPECT_TRUE(backend.portStatus().enabled);
    EXPECT_EQ(backend.setConfiguration(1), UsbResult::Ok);

    // disablePort clears only the enabled state: the device stays connected, and enablePort
    // restores it.
    backend.disablePort();
    EXPECT_EQ(backend.portStatus().enabled, false);
    EXPECT_TRUE(backend.portStatus().connected);
    EXPECT_EQ(backend.enablePort(), UsbResult::Ok);
    EXPECT_TRUE(backend.portStatus().enabled);
}

TEST(SimUsbBackend, AbortHandsBackEveryTransferBeforeReturning)
{
    SimUsbBackend backend(quiet());
    ASSERT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    ASSERT_EQ(backend.setInterface(0, 3), UsbResult::Ok);
    Sink sink;
    IsoRecord a(384), b(384);
    ASSERT_TRUE(backend.submit(a.transfer, sink));
    ASSERT_TRUE(backend.submit(b.transfer, sink));
    // abortEndpoint hands both transfers to the sink before it returns, so zero-millisecond waits
    // find them, each marked Cancelled.
    backend.abortEndpoint(kVideo);
    UsbTransfer* first = sink.next(0ms);
    UsbTransfer* second = sink.next(0ms);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->result, UsbResult::Cancelled);
    EXPECT_EQ(second->result, UsbResult::Cancelled);
}

}  // namespace
}  // namespace kernel
