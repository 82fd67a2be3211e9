// The capture client's requests through the driver host's capture socket give what they give in
// the driver's own process: formats, pictures of both sizes, settings that work and are kept,
// glitch recovery, unplug and cancel. Socket-only: a second client, a client gone mid-read, the
// published store, and malformed traffic that closes only its own connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <errno.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>

#include "capture_client/property_catalogue.h"
#include "capture_client/property_client.h"
#include "capture_host.h"
#include "capture_session.h"
#include "driver/still_device_contract.h"
#include "kernel/pool.h"
#include "registry/registry_store.h"
#include "registry/win_registry.h"
#include "user/camera_registry.h"
#include "user/device_protocol.h"
#include "user/host_registry.h"

namespace camdriverd::test {
namespace {

using namespace std::chrono_literals;

// Each test runs twice, once with the driver host in this process and once through its capture
// socket; link() hides the difference.
class CaptureRoute : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        // Taken before the host starts, so the unplug test can check that every pool allocation
        // the host made was freed.
        poolBefore_ = kernel::PoolOutstandingAllocations();
        ASSERT_TRUE(host_.Start());
        Reconnect();
    }
    void Reconnect()
    {
        // The embedded route leaves socket_ empty, which makes link() fall back to the in-process
        // host.
        if (GetParam() == Route::Socket) {
            socket_ = host_.Connect();
            ASSERT_TRUE(socket_);
        }
    }
    void Restart()
    {
        // The old connection goes first; Reconnect then makes a new one to the restarted host.
        socket_.reset();
        host_.Stop();
        ASSERT_TRUE(host_.Start());
        Reconnect();
    }
    capture::DriverLink& link()
    {
        // Both branches are cast to the shared DriverLink base because the conditional needs one
        // type.
        return socket_ ? static_cast<capture::DriverLink&>(*socket_) : static_cast<capture::DriverLink&>(host_.host());
    }
    // Reads until `wanted` pictures came (at most 4 reads each); their mean byte value.
    double Pictures(capture::CaptureStream& stream, int wanted)
    {
        std::vector<std::uint8_t> image;
        double sum = 0;
        int pictures = 0;
        // At most 4 reads for each wanted picture, and reads that bring no data are skipped
        // without counting: for wanted 3 that is up to 12 reads.
        for (int read = 0; read < 4 * wanted && pictures < wanted; ++read) {
            const capture::ReadResult result = stream.Read(image);
            EXPECT_EQ(result.status, STATUS_SUCCESS);
            if (result.dataUsed == 0) continue;
            EXPECT_EQ(result.dataUsed, stream.imageSize());
            EXPECT_EQ(image.size(), stream.imageSize());
            // Each picture adds its own mean byte value, and the result is the mean of those
            // means, so pictures at 50 and 70 give 60.
            sum += std::accumulate(image.begin(), image.end(), 0.0) / static_cast<double>(image.size());
            ++pictures;
        }
        EXPECT_EQ(pictures, wanted);
        return pictures > 0 ? sum / pictures : 0;
    }
    NTSTATUS SetBrightness(LONG value)
    {
        // Looks brightness up in the property catalogue and sets it on whichever link the route
        // uses.
        return capture::SetProperty(link(), {capture::FindProperty("brightness"), value, false});
    }

    ScratchDirectory dir_;
    long poolBefore_ = 0;
    // host_ is built from dir_, so dir_ must stay declared before it, because members are
    // constructed in declaration order.
    CaptureHost host_{dir_.path()};
    std::unique_ptr<capture::SocketLink> socket_;
};

TEST_P(CaptureRoute, FormatsRatesRangesAndNegotiationAreTheDrivers)
{
    capture::DeviceDescription device;
    ASSERT_EQ(capture::DescribeDevice(link(), device), STATUS_SUCCESS);
    ASSERT_EQ(device.formats.size(), 2u);
    EXPECT_EQ(device.propertySetCount, 4u);
    // The range is found by the catalogue's set and id for brightness; 0 to 240 with a default of
    // 120 must come out the same on both routes.
    const auto brightness =
        capture::FindRange({device.propertySets, device.propertySetCount}, *capture::FindProperty("brightness")->set,
                           capture::FindProperty("brightness")->id);
    ASSERT_TRUE(brightness);
    EXPECT_EQ(brightness->minimum, 0);
    EXPECT_EQ(brightness->maximum, 240);
    EXPECT_EQ(brightness->defaultValue, 120);
    for (const capture::VideoFormat& format : device.formats) {
        std::vector<LONGLONG> intervals;
        ASSERT_EQ(capture::ListFrameRates(link(), format, intervals), STATUS_SUCCESS);
        // Frame intervals are in 100 ns units: 1000000 is 0.1 s, or 10 frames a second, and the
        // rest give 15, 20 and 25.
        EXPECT_EQ(intervals, (std::vector<LONGLONG>{1000000, 666666, 500000, 400000}));
        KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
        ASSERT_EQ(capture::NegotiateFormat(link(), format, negotiated), STATUS_SUCCESS);
        // The negotiated header must carry the format's width and image size unchanged.
        EXPECT_EQ(negotiated.VideoInfoHeader.bmiHeader.biWidth, format.width);
        EXPECT_EQ(negotiated.VideoInfoHeader.bmiHeader.biSizeImage, format.imageSize);
    }
    capture::VideoFormat changed = device.formats[0];
    // A maximum interval of 10000000, one second, is outside what the driver offers, so no format
    // matches.
    changed.range.ConfigCaps.MaxFrameInterval = 10000000;
    KS_DATAFORMAT_VIDEOINFOHEADER refused{};
    EXPECT_EQ(capture::NegotiateFormat(link(), changed, refused), STATUS_NO_MATCH);
}

TEST_P(CaptureRoute, BothSizesDeliverLitPictures)
{
    for (auto [width, height] : {std::pair{640, 480}, std::pair{320, 240}}) {
        auto stream = RunStream(link(), width, height);
        ASSERT_TRUE(stream);
        // Three bytes a pixel: 320x240 gives 230400 bytes and 640x480 gives 921600.
        EXPECT_EQ(stream->imageSize(), static_cast<ULONG>(width * height * 3));
        // A mean byte value above 40 shows the pictures are not black.
        EXPECT_GT(Pictures(*stream, 3), 40.0) << width << ": the chart is lit";
        EXPECT_EQ(stream->Close(), STATUS_SUCCESS);
    }
}

TEST_P(CaptureRoute, BrightnessRaisesTheMeanAndIsKeptForTheNextRun)
{
    {
        auto stream = RunStream(link(), 320, 240);
        ASSERT_TRUE(stream);
        // The value is set while streaming, so the change must reach a running stream.
        ASSERT_EQ(SetBrightness(60), STATUS_SUCCESS);
        // The next two pictures may still carry the old value, so they are read and dropped.
        Pictures(*stream, 2);  // the new value reaches the pictures
        const double dark = Pictures(*stream, 3);
        ASSERT_EQ(SetBrightness(200), STATUS_SUCCESS);
        Pictures(*stream, 2);
        const double bright = Pictures(*stream, 3);
        // Brightness 200 must beat 60 by more than 10 in mean byte value.
        EXPECT_GT(bright, dark + 10) << "brightness 200 against 60";
        EXPECT_EQ(stream->Close(), STATUS_SUCCESS);
    }
    // Restart stops and starts the host, so the value read below came from the store and not from
    // memory.
    Restart();
    auto stream = RunStream(link(), 320, 240);
    ASSERT_TRUE(stream);
    capture::PropertyValue value;
    ASSERT_EQ(capture::GetProperty(link(), *capture::FindProperty("brightness"), value), STATUS_SUCCESS);
    // 200 is the last value set before the stream was closed.
    EXPECT_EQ(value.value, 200) << "the setting saved at close came back";
}

TEST_P(CaptureRoute, PicturesResumeAfterAGlitch)
{
    auto stream = RunStream(link(), 320, 240);
    ASSERT_TRUE(stream);
    Pictures(*stream, 2);
    // A glitch of 50000 microseconds, 50 ms, in the simulated camera.
    host_.host().camera().glitch(camera::Micros(50000));
    std::vector<std::uint8_t> image;
    int pictures = 0;
    // Up to 40 reads for five pictures; failed or empty reads while the camera recovers are
    // allowed.
    for (int read = 0; read < 40 && pictures < 5; ++read) {
        const capture::ReadResult result = stream->Read(image);
        pictures += NT_SUCCESS(result.status) && result.dataUsed > 0;
    }
    EXPECT_EQ(pictures, 5) << "frames resume after the glitch";
}

TEST_P(CaptureRoute, UnplugEndsThePicturesAndTheHostStillStopsCleanly)
{
    {
        auto stream = RunStream(link(), 320, 240);
        ASSERT_TRUE(stream);
        Pictures(*stream, 1);
        host_.host().camera().unplug();
        std::vector<std::uint8_t> image;
        int emptyOrFailed = 0;
        // Three empty or failed reads out of at most 20 are enough to show the pictures stopped.
        for (int read = 0; read < 20 && emptyOrFailed < 3; ++read) {
            const capture::ReadResult result = stream->Read(image);
            emptyOrFailed += !NT_SUCCESS(result.status) || result.dataUsed == 0;
        }
        EXPECT_EQ(emptyOrFailed, 3) << "an unplugged camera delivers no pictures";
    }
    // The client side goes first, then the host, and only then is the pool count compared with the
    // one taken in SetUp.
    socket_.reset();
    host_.Stop();
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), poolBefore_) << "everything the host had is freed";
}

TEST_P(CaptureRoute, CancelEndsAReadThatWaitsForAFrame)
{
    auto stream = RunStream(link(), 320, 240);
    ASSERT_TRUE(stream);
    // Every packet is lost, so no frame can complete and the read below has to wait.
    host_.host().camera().setFaultRate(camera::Fault::LostPacket, 1.0);
    std::atomic<bool> cancel{false};
    // After 300 ms the flag is set; Read watches it and returns STATUS_CANCELLED instead of
    // waiting out kRequestLimit.
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    std::vector<std::uint8_t> image;
    const capture::ReadResult cancelled = stream->Read(image, driverhost::kRequestLimit, &cancel);
    canceller.join();
    EXPECT_EQ(cancelled.status, STATUS_CANCELLED);
    // Losses go back to none, and two pictures then show the stream survived the cancel.
    host_.host().camera().setFaultRate(camera::Fault::LostPacket, 0.0);
    Pictures(*stream, 2);
}

// RouteName gives each instance its route's name in the test list.
INSTANTIATE_TEST_SUITE_P(Routes, CaptureRoute, ::testing::Values(Route::Embedded, Route::Socket), RouteName);

// Raw connections to the capture socket, for traffic no well-behaved client sends.
class CaptureSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_TRUE(host_.Start());
    }
    int RawConnect()
    {
        // A bare stream socket connected to the capture socket, for bytes sent by hand; a failed
        // connect is recorded, but the descriptor is still returned.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = host_.runtimeDir() + "/capture";
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // True when the host closes the connection within `limit` (all it sends meanwhile is dropped).
    static bool ClosedWithin(int fd, std::chrono::milliseconds limit)
    {
        // limit is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
        timeval timeout{static_cast<time_t>(limit.count() / 1000),
                        static_cast<suseconds_t>(limit.count() % 1000) * 1000};
        // With this receive timeout, a recv that waits longer than limit fails with EAGAIN, which
        // counts as not closed.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char byte[256];
        while (true) {
            const ssize_t got = recv(fd, byte, sizeof byte, 0);
            // 0 means the host closed the connection in order.
            if (got == 0) return true;
            // A host that closes with the client's bytes unread resets the connection.
            if (got < 0) return errno == ECONNRESET;
        }
    }
    static void Send(int fd, const void* data, std::size_t size)
    {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, so the test process keeps running.
        ASSERT_EQ(send(fd, data, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
    }

    ScratchDirectory dir_;
    CaptureHost host_{dir_.path()};
};

TEST_F(CaptureSocket, ASecondClientCannotOpenTheStreamButReadsAProperty)
{
    auto first = host_.Connect();
    auto second = host_.Connect();
    ASSERT_TRUE(first && second);
    // The first client's stream is open and running before the second client tries.
    auto stream = RunStream(*first, 320, 240);
    ASSERT_TRUE(stream);
    capture::DeviceDescription device;
    ASSERT_EQ(capture::DescribeDevice(*second, device), STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER negotiated{};
    // Negotiating needs no stream, so it works for the second client.
    ASSERT_EQ(capture::NegotiateFormat(*second, device.formats[1], negotiated), STATUS_SUCCESS);
    std::string error;
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_FALSE(
        capture::CaptureStream::Open(*second, negotiated, device.formats[1].defaultFrameInterval, error, &status));
    EXPECT_FALSE(NT_SUCCESS(status)) << "the driver refuses a second stream";
    capture::PropertyValue value;
    EXPECT_EQ(capture::GetProperty(*second, *capture::FindProperty("brightness"), value), STATUS_SUCCESS);
    // 120 is the default from the driver's range, since no one has set brightness.
    EXPECT_EQ(value.value, 120);
    std::vector<std::uint8_t> image;
    int pictures = 0;
    // Up to 8 reads for two pictures from the first client.
    for (int read = 0; read < 8 && pictures < 2; ++read) pictures += stream->Read(image).dataUsed > 0;
    EXPECT_EQ(pictures, 2) << "the first client streams on";
}

TEST_F(CaptureSocket, AClientGoneMidReadHasItsStreamClosedForTheNext)
{
    // The client opens the stream, runs it, sends a read and leaves before its reply.
    const int fd = RawConnect();
    capture::DeviceDescription device;
    // link is a separate client used to describe, negotiate and later open; the stream itself
    // belongs to the raw connection fd.
    auto link = host_.Connect();
    ASSERT_EQ(capture::DescribeDevice(*link, device), STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    ASSERT_EQ(capture::NegotiateFormat(*link, device.formats[1], format), STATUS_SUCCESS);
    // Sends a request header and, when size is nonzero, its input; room is how many reply bytes
    // the client will take.
    auto request = [&](devproto::Operation operation, std::uint32_t code, const void* input, std::uint32_t size,
                       std::uint32_t room) {
        const devproto::RequestHeader header = devproto::MakeRequest(operation, code, size, room);
        Send(fd, &header, sizeof header);
        if (size > 0) Send(fd, input, size);
    };
    // Reads only the reply header; MSG_WAITALL waits until all of its bytes have arrived.
    auto reply = [&] {
        devproto::ReplyHeader header{};
        EXPECT_EQ(recv(fd, &header, sizeof header, MSG_WAITALL), static_cast<ssize_t>(sizeof header));
        return header.status;
    };
    request(devproto::Operation::OpenStream, 0, &format, sizeof format, 0);
    ASSERT_EQ(reply(), STATUS_SUCCESS);
    // KSSTATE_ACQUIRE, PAUSE and RUN are consecutive values, so the loop steps the stream through
    // each in order.
    for (std::uint32_t state = KSSTATE_ACQUIRE; state <= KSSTATE_RUN; ++state) {
        request(devproto::Operation::SetState, state, nullptr, 0, 0);
        ASSERT_EQ(reply(), STATUS_SUCCESS);
    }
    // No frame comes, so the read waits in the driver when the client goes.
    host_.host().camera().setFaultRate(camera::Fault::LostPacket, 1.0);
    // Room for the read record plus 230400 bytes, which is 320*240*3.
    request(devproto::Operation::ReadData, 0, nullptr, 0, sizeof(devproto::ReadDataRecord) + 230400);
    // Gives the read time to reach the driver and wait there before the client goes.
    std::this_thread::sleep_for(300ms);
    close(fd);
    // Losses are turned off only after the close, so the pending read had no frame to finish with.
    host_.host().camera().setFaultRate(camera::Fault::LostPacket, 0.0);
    // The host notices, cancels the read and closes the stream; the next client opens.
    std::unique_ptr<capture::CaptureStream> stream;
    // Up to 50 tries 100 ms apart, 5 s in all, for the host to notice the close and free the
    // stream.
    for (int attempt = 0; attempt < 50 && !stream; ++attempt) {
        std::string error;
        stream = capture::CaptureStream::Open(*link, format, device.formats[1].defaultFrameInterval, error);
        if (!stream) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(stream) << "the dead client's stream was not closed";
    ASSERT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<std::uint8_t> image;
    int pictures = 0;
    for (int read = 0; read < 8 && pictures < 2; ++read) pictures += stream->Read(image).dataUsed > 0;
    EXPECT_EQ(pictures, 2);
}

TEST_F(CaptureSocket, AClientThatTakesNoRepliesLosesItsConnectionAndStream)
{
    auto link = host_.Connect();
    ASSERT_TRUE(link);
    capture::DeviceDescription device;
    ASSERT_EQ(capture::DescribeDevice(*link, device), STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    ASSERT_EQ(capture::NegotiateFormat(*link, device.formats[0], format), STATUS_SUCCESS);
    const int fd = RawConnect();
    const int small = 4096;
    // A 4096-byte receive buffer makes the host's replies back up quickly; the kernel may adjust
    // the value it keeps.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto request = [&](devproto::Operation operation, std::uint32_t code, const void* input, std::uint32_t size,
                       std::uint32_t room) {
        const devproto::RequestHeader header = devproto::MakeRequest(operation, code, size, room);
        Send(fd, &header, sizeof header);
        if (size > 0) Send(fd, input, size);
    };
    request(devproto::Operation::OpenStream, 0, &format, sizeof format, 0);
    // Requests are sent without reading any reply, so every reply stays queued toward this client.
    for (std::uint32_t state = KSSTATE_ACQUIRE; state <= KSSTATE_RUN; ++state)
        request(devproto::Operation::SetState, state, nullptr, 0, 0);
    // Frames are asked for and never taken: the replies fill the socket and stay there.
    for (int read = 0; read < 4; ++read)
        request(devproto::Operation::ReadData, 0, nullptr, 0, sizeof(devproto::ReadDataRecord) + 921600);
    std::unique_ptr<capture::CaptureStream> stream;
    // The host drops a client whose replies go untaken for kReplyTakeLimit; the extra 10 s cover
    // noticing that and cleaning up.
    const auto deadline = std::chrono::steady_clock::now() + kReplyTakeLimit + 10s;
    while (!stream && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        std::string error;
        // Opening through link succeeds only once the stalled client's stream is gone, so it is
        // tried every 250 ms.
        stream = capture::CaptureStream::Open(*link, format, device.formats[0].defaultFrameInterval, error);
    }
    EXPECT_TRUE(stream) << "the stalled client still holds the stream";
    close(fd);
}

TEST_F(CaptureSocket, MalformedTrafficClosesOnlyItsOwnConnection)
{
    auto good = host_.Connect();
    ASSERT_TRUE(good);
    auto stream = RunStream(*good, 320, 240);
    ASSERT_TRUE(stream);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool stall;  // the bytes stop in the middle of a message, the connection stays open
    };
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(4096);
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
    auto header = [](devproto::RequestHeader value) {
        std::vector<std::uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    };
    // A header that would be valid except for a nonzero reserved field.
    devproto::RequestHeader reserved = devproto::MakeRequest(devproto::Operation::StreamInfo, 0, 0, 100);
    reserved.reserved = 1;
    devproto::RequestHeader unknown = devproto::MakeRequest(devproto::Operation::StreamInfo, 0, 0, 100);
    // Operation 999 is not one of the known operations.
    unknown.operation = 999;
    const std::vector<std::uint8_t> valid = header(devproto::MakeRequest(devproto::Operation::StreamInfo, 0, 0, 100));
    // 64u << 20 announces 64 MiB of input, and 0xFFFFFFFF is the largest output room a 32-bit
    // field holds; the truncated cases send 7 bytes of a valid header, or a header announcing 152
    // input bytes with none following, so the host is left waiting for more.
    const Case cases[] = {
        {"random bytes", noise, false},
        {"oversized input", header(devproto::MakeRequest(devproto::Operation::DeviceControl, 0, 64u << 20, 0)), false},
        {"oversized output", header(devproto::MakeRequest(devproto::Operation::ReadData, 0, 0, 0xFFFFFFFFu)), false},
        {"reserved field", header(reserved), false},
        {"unknown operation", header(unknown), false},
        {"truncated header", {valid.begin(), valid.begin() + 7}, true},
        {"truncated input", header(devproto::MakeRequest(devproto::Operation::OpenStream, 0, 152, 0)), true},
    };
    for (const Case& c : cases) {
        // A fresh connection for each case, so each case alone decides whether its connection
        // closes.
        const int fd = RawConnect();
        Send(fd, c.bytes.data(), c.bytes.size());
        // A stalled message is given up after the message limit.
        EXPECT_TRUE(ClosedWithin(fd, c.stall ? kMessageLimit + 2s : 2s)) << c.what;
        close(fd);
        capture::PropertyValue value;
        // After each close the good client must still be answered, which shows only the offending
        // connection went.
        EXPECT_EQ(capture::GetProperty(*good, *capture::FindProperty("brightness"), value), STATUS_SUCCESS) << c.what;
    }
    std::vector<std::uint8_t> image;
    int pictures = 0;
    // Two more pictures show the good client's stream kept running through all seven cases.
    for (int read = 0; read < 8 && pictures < 2; ++read) pictures += stream->Read(image).dataUsed > 0;
    EXPECT_EQ(pictures, 2) << "the good client streams on";
}

TEST_F(CaptureSocket, WrongPayloadsAreAnsweredAsInvalid)
{
    auto link = host_.Connect();
    ASSERT_TRUE(link);
    // A zeroed KSPROPERTY; only the length passed with it matters in these calls.
    KSPROPERTY tiny{};
    std::uint8_t value[40]{};
    ULONG returned = 0;
    // Only 8 bytes of the record are passed, fewer than sizeof(KSPROPERTY).
    EXPECT_EQ(link->Property(SRB_GET_DEVICE_PROPERTY, {reinterpret_cast<std::uint8_t*>(&tiny), 8}, value, returned),
              STATUS_INVALID_PARAMETER)
        << "a property record shorter than KSPROPERTY";
    // One byte more output room than kMaxValueBytes allows.
    std::vector<std::uint8_t> huge(kMaxValueBytes + 1);
    EXPECT_EQ(
        link->Property(SRB_GET_DEVICE_PROPERTY, {reinterpret_cast<std::uint8_t*>(&tiny), sizeof tiny}, huge, returned),
        STATUS_INVALID_PARAMETER);
    // SRB_OPEN_STREAM is not a property command, so Property refuses it even with a full record.
    EXPECT_EQ(link->Property(SRB_OPEN_STREAM, {reinterpret_cast<std::uint8_t*>(&tiny), sizeof tiny}, value, returned),
              STATUS_INVALID_PARAMETER)
        << "only property commands";
    capture::DeviceDescription device;
    // Bad payloads get an error reply, unlike malformed framing, so this connection stays usable.
    EXPECT_EQ(capture::DescribeDevice(*link, device), STATUS_SUCCESS) << "the connection serves on";
}

// A client's registry calls on the host's store: the camera library's handshake and colour values
// only, each written value landing in the host's store; everything else refused.
TEST_F(CaptureSocket, ClientsUseTheHostsStoreOnlyForTheCameraLibrarysValues)
{
    auto link = host_.Connect();
    ASSERT_TRUE(link);
    std::string path;
    // StorePath asks the host which registry file it uses.
    EXPECT_EQ(link->StorePath(path), STATUS_SUCCESS);
    EXPECT_EQ(path, host_.options().registryPath) << "the host says which store it uses";

    devproto::HostRegistry::Reach reach{};
    std::int32_t refusal = 0;
    // A registry view of the host's store, reached through the runtime directory; reach and
    // refusal report how the connection went.
    auto store = devproto::HostRegistry::Connect(host_.runtimeDir(), reach, refusal);
    ASSERT_TRUE(store);
    HKEY key = nullptr;
    // The client key itself may be created, since the library's handshake writes under it.
    ASSERT_EQ(RegCreateKeyExOn(store, still_device::kClientKey, 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    // Writes a four-byte REG_DWORD under key and returns the registry result.
    auto set = [&](const char* name, DWORD value) {
        return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };
    // The exact open request value and a connect value of 0 are accepted.
    EXPECT_EQ(set(still_device::kOpenRequestValueName, still_device::kOpenRequest), ERROR_SUCCESS);
    EXPECT_EQ(set(still_device::kConnectValueName, 0), ERROR_SUCCESS);
    // Reads the host's store file directly, not through the socket, to see where the written value
    // landed.
    camdev::RegistryStore hosts(host_.options().registryPath);
    std::string stored;
    ASSERT_TRUE(NT_SUCCESS(camdev::StoredPathAppend(camdev::kMachineRoot, still_device::kClientKey, &stored)));
    camdev::RegistryValue value;
    ASSERT_EQ(hosts.ReadValue(stored, still_device::kConnectValueName, &value), STATUS_SUCCESS);
    // The 0 written through the socket, stored as four bytes.
    EXPECT_EQ(value.data, (std::vector<std::uint8_t>{0, 0, 0, 0}));

    struct Refused {
        const char* what;
        LONG result;
    };
    DWORD read = 0, size = sizeof read;
    HKEY other = nullptr;
    const std::uint8_t text[] = "x";
    // Each call runs while the array is built, in this order, and each must be denied: a different
    // request value, a driver setting, a nonzero connect value, a REG_BINARY value, reading back
    // the open request value, and keys outside the client key.
    const Refused refused[] = {
        {"another request value", set(still_device::kOpenRequestValueName, 7)},
        {"a setting of the driver", set("Brightness", 200)},
        {"an unplug mark", set(still_device::kConnectValueName, 100)},
        {"another type", RegSetValueEx(key, still_device::kOpenRequestValueName, 0, REG_BINARY, text, sizeof text)},
        {"a value the library never reads", RegQueryValueEx(key, still_device::kOpenRequestValueName, nullptr, nullptr,
                                                            reinterpret_cast<BYTE*>(&read), &size)},
        {"the settings key",
         RegCreateKeyExOn(store, "SOFTWARE\\ZORVA\\TANDEMO\\ZVQM505\\SW", 0, KEY_ALL_ACCESS, &other, nullptr)},
        {"a key elsewhere", RegOpenKeyExOn(store, "SOFTWARE", 0, KEY_READ, &other)},
    };
    for (const Refused& r : refused) EXPECT_EQ(r.result, ERROR_ACCESS_DENIED) << r.what;
    // Reading the connect value is allowed, unlike reading the open request value above.
    EXPECT_EQ(
        RegQueryValueEx(key, still_device::kConnectValueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The colour key is read, never written.
    const DWORD c005 = 300;
    std::string colour;
    ASSERT_TRUE(NT_SUCCESS(camdev::StoredPathAppend(camdev::kMachineRoot, still_device::kClientColourKey, &colour)));
    ASSERT_EQ(hosts.WriteValue(colour, "C005", REG_DWORD, &c005, sizeof c005), STATUS_SUCCESS);
    ASSERT_EQ(RegOpenKeyExOn(store, still_device::kClientColourKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // The earlier query may have changed size, so it is set back to the buffer size before the
    // next query.
    size = sizeof read;
    EXPECT_EQ(RegQueryValueEx(key, "C005", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(read, c005);
    // The colour value can be read but not written through the socket.
    EXPECT_EQ(set("C005", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

}  // namespace
}  // namespace camdriverd::test
