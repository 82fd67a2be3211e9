// The `libusb` backend against the simulated camera through real libusb and umockdev: requests,
// isochronous frames that decode exactly, still data over bulk, cancel and abort, clear halt,
// removal, device selection and a busy interface.
#include "kernel/libusb_backend.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/command_interpreter.h"
#include "camera/wire_format.h"
#include "camera_host.h"
#include "camera/sim_usb_backend.h"
#include "umockdev_camera.h"

namespace kernel {
namespace {

using namespace std::chrono_literals;

// Endpoint addresses come from the camera's wire format, so the test and the simulator use the
// same ones.
constexpr std::uint8_t kVideo = camera::endpoint::kVideoIso;
constexpr std::uint8_t kBulkIn = camera::endpoint::kBulkIn;
constexpr std::uint8_t kInterruptIn = camera::endpoint::kInterruptIn;

// Collects completed transfers for the test thread.
class Sink final : public UsbCompletionSink {
public:
    // Called by the backend once a transfer has completed; the pointer is queued under the lock
    // and any waiting next() is woken.
    void complete(UsbTransfer& transfer) override
    {
        std::lock_guard lock(mutex_);
        done_.push_back(&transfer);
        changed_.notify_all();
    }
    // Oldest completion first; nullptr when none arrives within limit, and with 0 ms it returns
    // only a completion that is already queued.
    UsbTransfer* next(std::chrono::milliseconds limit = 3000ms)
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
    // Pointers into records the test owns; each record must outlive its time in this queue.
    std::deque<UsbTransfer*> done_;
};

// One isochronous transfer of 32 packets; the transfer points into buffer and packets, so a record
// must not move while it is submitted.
struct IsoRecord {
    static constexpr std::uint32_t kPackets = 32;
    std::vector<std::uint8_t> buffer;
    std::vector<UsbIsoPacket> packets;
    UsbTransfer transfer;

    // buffer and packets are sized before arm points the transfer at them; a packet size of 1000
    // gives a 32000-byte buffer.
    explicit IsoRecord(std::uint32_t packetSize) : buffer(kPackets * packetSize), packets(kPackets) { arm(packetSize); }
    void arm(std::uint32_t packetSize)
    {
        // Packet i starts at i × packetSize with the full length and an actual length of 0;
        // resetting the transfer clears the last completion's results before it is submitted
        // again.
        for (std::uint32_t i = 0; i < kPackets; ++i) packets[i] = {i * packetSize, packetSize, 0, UsbResult::Ok};
        transfer = {};
        transfer.endpoint = kVideo;
        transfer.type = UsbTransferType::Isochronous;
        transfer.buffer = buffer.data();
        transfer.length = static_cast<std::uint32_t>(buffer.size());
        transfer.packets = packets;
    }
};

// One transfer over one buffer; the interrupt test uses it too, through the type argument.
struct BulkRecord {
    std::vector<std::uint8_t> buffer;
    UsbTransfer transfer;
    BulkRecord(std::uint8_t endpoint, std::size_t size, UsbTransferType type = UsbTransferType::Bulk) : buffer(size)
    {
        transfer.endpoint = endpoint;
        transfer.type = type;
        transfer.buffer = buffer.data();
        transfer.length = static_cast<std::uint32_t>(size);
    }
};

// Setup fields in order: request type, request, value, index, and a length taken from data's size;
// each request times out after 1500 ms.
UsbControlResult control(UsbDeviceBackend& backend, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                         std::uint16_t index, std::span<std::uint8_t> data)
{
    return backend.controlTransfer({type, request, value, index, static_cast<std::uint16_t>(data.size())}, data,
                                   1500ms);
}

// Writes the packet with a vendor request to the interface (0x41), then polls the status selector
// up to 1000 times, 1 ms apart, for the ready bit, then reads the response; if the bit never comes
// the response is read anyway, and a wrong first byte shows the failure.
camera::CommandResponse command(UsbDeviceBackend& backend, camera::CommandPacket packet)
{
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

// No stored pictures, and alternate 7 refused, which the descriptor test relies on.
camera::CameraOptions quiet()
{
    camera::CameraOptions o;
    o.storedPictures = false;
    o.refusedAlternate = 7;
    return o;
}

// User plus system time of the whole process, including libusb's event thread and umockdev's
// handler; microsecond sums above one second are carried by the duration arithmetic.
std::chrono::microseconds processCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Skips every test where umockdev cannot run.
class LibusbBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!usbdevfs::UmockdevCamera::Available(why)) GTEST_SKIP() << why;
    }
    // The simulated camera on the emulated bus, then our backend opened on it.
    void plug(camera::CameraOptions options = quiet(), usbdevfs::DeviceOptions device = {})
    {
        sim_ = std::make_unique<SimUsbBackend>(options);
        device_ = std::make_unique<usbdevfs::UmockdevCamera>(*sim_, device);
    }
    std::unique_ptr<LibusbBackend> open(LibusbOptions options, std::string& error)
    {
        return LibusbBackend::Open(options, error);
    }
    // Plugs a quiet camera and opens it by vendor and product id; a failed open is reported, then
    // thrown, so no caller holds a reference to a null backend.
    LibusbBackend& openCamera()
    {
        plug();
        std::string error;
        LibusbOptions options;
        options.device = *UsbDeviceSelector::Parse("5a56:5053");
        backend_ = open(options, error);
        EXPECT_NE(backend_, nullptr) << error;
        if (backend_ == nullptr) throw std::runtime_error(error);
        return *backend_;
    }
    // Backend closed before the node goes, node before the simulator it refers to.
    void TearDown() override
    {
        backend_.reset();
        device_.reset();
        sim_.reset();
    }

    std::unique_ptr<SimUsbBackend> sim_;
    std::unique_ptr<usbdevfs::UmockdevCamera> device_;
    std::unique_ptr<LibusbBackend> backend_;
};

TEST_F(LibusbBackendTest, DescriptorsConfigurationAlternatesAndPortReset)
{
    LibusbBackend& backend = openCamera();
    std::vector<std::uint8_t> device(18);
    // Standard GET_DESCRIPTOR for the 18-byte device descriptor; bytes 8 and 9 are the
    // little-endian vendor id.
    ASSERT_EQ(control(backend, 0x80, 0x06, 0x0100, 0, device).result, UsbResult::Ok);
    EXPECT_EQ(device[8] | device[9] << 8, 0x5A56);
    std::vector<std::uint8_t> head(9);
    // The first 9 bytes of the configuration descriptor carry its total length in bytes 2 and 3,
    // which sizes the second, full read.
    ASSERT_EQ(control(backend, 0x80, 0x06, 0x0200, 0, head).actualLength, 9u);
    std::vector<std::uint8_t> full(head[2] | head[3] << 8);
    EXPECT_EQ(control(backend, 0x80, 0x06, 0x0200, 0, full).actualLength, full.size());
    std::array<std::uint8_t, 1> unknown{};
    // An unknown vendor request must stall, not time out.
    EXPECT_EQ(control(backend, 0xC0, 0x7F, 0, 0, unknown).result, UsbResult::Stall);

    EXPECT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    EXPECT_EQ(backend.setInterface(0, 6), UsbResult::Ok);
    EXPECT_EQ(sim_->camera().alternateSetting(), 6);
    // The refused alternate leaves the camera on the one set before.
    EXPECT_NE(backend.setInterface(0, 7), UsbResult::Ok) << "the camera refuses this alternate";
    EXPECT_EQ(sim_->camera().alternateSetting(), 6);
    // After a port reset the simulator still reports itself configured, and setting configuration
    // 1 again puts the interface back on alternate 0.
    EXPECT_EQ(backend.resetPort(), UsbResult::Ok);
    EXPECT_TRUE(sim_->camera().configured());
    EXPECT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    EXPECT_EQ(sim_->camera().alternateSetting(), 0);
    const auto port = backend.portStatus();
    EXPECT_TRUE(port.connected);
    EXPECT_TRUE(port.enabled);
}

TEST_F(LibusbBackendTest, IsochronousFramesArriveWithPacketLengthsAndDecodeToTheRenderedMosaic)
{
    LibusbBackend& backend = openCamera();
    ASSERT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    ASSERT_EQ(backend.setInterface(0, 6), UsbResult::Ok);
    // Packets are sized as the simulated camera reports for the video endpoint under alternate 6.
    const std::uint32_t packetSize = sim_->camera().packetSize(kVideo);
    // Both commands' first response bytes are checked against the fixed values the simulator
    // answers with.
    EXPECT_EQ(command(backend, {camera::command::kDualModeSetting, 1})[0], 0x8C);
    EXPECT_EQ(command(backend, {camera::command::kSetResolution, 2})[0], 0x96);

    Sink sink;
    // Three transfers are in flight at once; each is re-armed and submitted again as soon as it
    // completes.
    IsoRecord records[3] = {IsoRecord(packetSize), IsoRecord(packetSize), IsoRecord(packetSize)};
    for (IsoRecord& r : records) ASSERT_TRUE(backend.submit(r.transfer, sink));
    camera::test::FrameCutter cutter;
    int shortPackets = 0;
    // At most 60 completions, so a stream that never yields four frames fails instead of looping.
    for (int completions = 0; completions < 60 && cutter.frames().size() < 4; ++completions) {
        UsbTransfer* t = sink.next();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->result, UsbResult::Ok);
        std::uint32_t sum = 0;
        // Each packet's data sits at its own offset with its own length; a short packet leaves a
        // gap in buffer, so packets are fed one by one.
        for (const UsbIsoPacket& p : t->packets) {
            ASSERT_EQ(p.result, UsbResult::Ok);
            ASSERT_LE(p.actualLength, packetSize);
            shortPackets += p.actualLength < packetSize;
            sum += p.actualLength;
            cutter.feed(std::span(t->buffer + p.offset, p.actualLength));
        }
        EXPECT_EQ(t->actualLength, sum);
        // A completion is matched to its record by the transfer's address.
        IsoRecord& record =
            *std::find_if(std::begin(records), std::end(records), [t](IsoRecord& r) { return &r.transfer == t; });
        record.arm(packetSize);
        ASSERT_TRUE(backend.submit(record.transfer, sink));
    }
    EXPECT_GT(shortPackets, 0) << "frame ends come as short packets";
    ASSERT_GE(cutter.frames().size(), 4u);
    for (const auto& frame : cutter.frames()) {
        camera::SentFrame sent;
        // The frame's first trailer byte is the key the simulator uses to look up the frame it
        // sent.
        ASSERT_TRUE(sim_->camera().sentFrame(frame.trailer[0], sent));
        // Decoded with the size and compression the simulator recorded, then compared with the
        // picture it rendered.
        const auto decoded = camera::test::decode(frame.data, sent.decoded.width, sent.decoded.height, sent.compressed);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(*decoded == sent.decoded) << "frame " << sent.sequence;
    }
    // After abort all three transfers must already be queued, hence the 0 ms wait; one that
    // completed just before the abort reports Ok.
    backend.abortEndpoint(kVideo);
    for (int i = 0; i < 3; ++i) {
        UsbTransfer* t = sink.next(0ms);
        ASSERT_NE(t, nullptr) << "abort returns after every transfer was handed back";
        EXPECT_TRUE(t->result == UsbResult::Cancelled || t->result == UsbResult::Ok);
    }
    EXPECT_EQ(sink.next(50ms), nullptr) << "each transfer completes exactly once";
}

TEST_F(LibusbBackendTest, StillPictureOverBulkIsByteExact)
{
    // Default options keep the stored pictures; this time the camera is selected by its bus
    // address.
    plug(camera::CameraOptions{});
    std::string error;
    LibusbOptions options;
    options.device = *UsbDeviceSelector::Parse(device_->address());
    backend_ = open(options, error);
    ASSERT_NE(backend_, nullptr) << error;
    ASSERT_EQ(backend_->setConfiguration(1), UsbResult::Ok);
    const camera::CommandResponse r = command(*backend_, {camera::command::kGetOnePicture, 2, 0});
    ASSERT_EQ(r[0], 0x9A);
    // Size in three little-endian bytes: 0x10, 0x27, 0x00 give 10000.
    const std::size_t size = r[1] | r[2] << 8 | r[3] << 16;
    const camera::StoredItem item = sim_->camera().storedItem(2);
    ASSERT_EQ(size, item.bytes.size());
    // The transfer must fill the padded buffer exactly; only the item's own bytes are compared.
    BulkRecord bulk(kBulkIn, camera::paddedSize(size));
    Sink sink;
    ASSERT_TRUE(backend_->submit(bulk.transfer, sink));
    ASSERT_EQ(sink.next(5000ms), &bulk.transfer);
    ASSERT_EQ(bulk.transfer.result, UsbResult::Ok);
    ASSERT_EQ(bulk.transfer.actualLength, bulk.buffer.size());
    EXPECT_TRUE(std::equal(item.bytes.begin(), item.bytes.end(), bulk.buffer.begin()));
}

TEST_F(LibusbBackendTest, WaitingInterruptTransferIsCancelledWithoutSpinningAndHaltIsCleared)
{
    LibusbBackend& backend = openCamera();
    ASSERT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    BulkRecord interrupt(kInterruptIn, 1, UsbTransferType::Interrupt);
    Sink sink;
    ASSERT_TRUE(backend.submit(interrupt.transfer, sink));
    // Nothing to report: the transfer waits, and so do libusb's event thread and the ioctl handler.
    const auto cpuBefore = processCpu();
    EXPECT_EQ(sink.next(600ms), nullptr);
    EXPECT_LT(processCpu() - cpuBefore, 300ms) << "waiting must not keep a core busy";
    backend.cancel(interrupt.transfer);
    ASSERT_EQ(sink.next(), &interrupt.transfer);
    EXPECT_EQ(interrupt.transfer.result, UsbResult::Cancelled);
    // The cancel reached the emulated node as at least one discard.
    EXPECT_GE(device_->discards(), 1);

    // Resetting the endpoint shows on the node as one clear-halt.
    EXPECT_EQ(backend.resetEndpoint(kBulkIn), UsbResult::Ok);
    EXPECT_EQ(device_->clearHalts(), 1);
}

TEST_F(LibusbBackendTest, RemovalEndsPendingTransfersAndTheDeviceStaysGone)
{
    LibusbBackend& backend = openCamera();
    ASSERT_EQ(backend.setConfiguration(1), UsbResult::Ok);
    BulkRecord bulk(kBulkIn, 4096);
    Sink sink;
    ASSERT_TRUE(backend.submit(bulk.transfer, sink));
    // The simulator has nothing to send, so the bulk transfer stays pending until the camera is
    // pulled.
    EXPECT_EQ(sink.next(30ms), nullptr) << "nothing to send: the transfer waits";
    sim_->camera().unplug();
    ASSERT_EQ(sink.next(), &bulk.transfer);
    EXPECT_EQ(bulk.transfer.result, UsbResult::NoDevice);
    // After removal a submit fails at once instead of queueing.
    EXPECT_FALSE(backend.submit(bulk.transfer, sink));
    EXPECT_FALSE(backend.portStatus().connected);
    std::array<std::uint8_t, 1> status{};
    EXPECT_EQ(control(backend, 0xC1, 0x00, 1, 0, status).result, UsbResult::NoDevice);
    EXPECT_EQ(backend.resetPort(), UsbResult::NoDevice);
    backend_.reset();  // teardown of a removed device: nothing left to cancel, no hang
}

// An id that is not connected, a present address whose id is not in the accepted list, and an
// address with no device.
TEST_F(LibusbBackendTest, OnlyTheAskedOrAKnownDeviceIsTaken)
{
    plug();
    struct Case {
        const char* select;
        std::vector<UsbDeviceId> accepted;
        const char* message;
    } cases[] = {
        {"5a56:5054", {{0x5A56, 0x5053}}, "5a56:5054 is not connected"},
        {"1/2", {{0x1234, 0x5678}}, "is 5a56:5053, not a camera this build knows"},
        {"1/3", {{0x5A56, 0x5053}}, "001/003 is not connected"},
    };
    for (const Case& c : cases) {
        LibusbOptions options;
        options.device = *UsbDeviceSelector::Parse(c.select);
        options.acceptedIds = c.accepted;
        std::string error;
        EXPECT_EQ(open(options, error), nullptr) << c.select;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // None of the refused opens claimed the interface.
    EXPECT_EQ(device_->claims(), 0);
}

TEST_F(LibusbBackendTest, BusyInterfaceIsReportedAndTakenOverOnlyWhenAsked)
{
    usbdevfs::DeviceOptions device;
    device.kernelDriverBound = true;
    plug(quiet(), device);
    LibusbOptions options;
    options.device = *UsbDeviceSelector::Parse("5a56:5053");
    std::string error;
    // With a kernel driver bound and no detach asked for, open fails and names the flag.
    EXPECT_EQ(open(options, error), nullptr);
    EXPECT_NE(error.find("busy"), std::string::npos) << error;
    EXPECT_NE(error.find("--detach-kernel-driver"), std::string::npos) << error;

    options.detachKernelDriver = true;
    backend_ = open(options, error);
    ASSERT_NE(backend_, nullptr) << error;
    EXPECT_FALSE(device_->kernelDriverBound());
    // Closing the backend gives the interface back to the kernel driver.
    backend_.reset();
    EXPECT_TRUE(device_->kernelDriverBound()) << "the kernel driver gets its interface back";
}

TEST(UsbDeviceSelector, ParsesIdsAddressesAndPortPathsAndRejectsTheRest)
{
    // Hex ids parse in either case; "001/007" is bus and device, "3-1.4.2" a bus and its port
    // chain.
    const auto id = UsbDeviceSelector::Parse("5A56:5053");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->id, (UsbDeviceId{0x5A56, 0x5053}));
    const auto address = UsbDeviceSelector::Parse("001/007");
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->byAddress());
    EXPECT_EQ(address->bus, 1);
    EXPECT_EQ(address->device, 7);
    const auto port = UsbDeviceSelector::Parse("3-1.4.2");
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->byAddress() && port->byPort());
    EXPECT_EQ(port->bus, 3);
    EXPECT_EQ(port->ports, (std::vector<std::uint8_t>{1, 4, 2}));
    EXPECT_EQ(port->describe(), "USB port 3-1.4.2");
    // Rejected among others: bus or device 0, device 128, port 0 or 256, trailing or empty port
    // parts, and a chain of eight ports.
    for (const char* bad : {"", "5a56", "5a56:", ":5053", "5a56:50530", "g000:0001", "0/1", "1/0", "1/128", "1/2x",
                            "1:2:3", "1-", "0-1", "1-0", "1-1.", "1-.1", "1-256", "1-1.2.3.4.5.6.7.8", "-1"})
        EXPECT_FALSE(UsbDeviceSelector::Parse(bad)) << bad;
    // Ids print as lowercase four-digit hex.
    EXPECT_EQ(FormatUsbId({0x5A56, 0x5053}), "5a56:5053");
}

}  // namespace
}  // namespace kernel
