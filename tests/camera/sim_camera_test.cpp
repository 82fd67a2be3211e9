// Fault injection and port behaviour of the simulated camera.
#include "camera/sim_camera.h"

#include <gtest/gtest.h>

#include "camera/wire_format.h"
#include "camera_host.h"

namespace camera {
namespace {

struct Faults : ::testing::Test {
    ManualClock clock;
    CameraOptions options = [] {
        CameraOptions o;
        o.storedPictures = false;
        return o;
    }();
    SimCamera camera{clock, options};
    test::CameraHost host{camera, clock};
    std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(1023);
    std::uint64_t busFrame = 0;

    // Moves the clock to the next 1 ms bus frame and asks for one isochronous packet of up to 1023
    // bytes, written into packet.
    TransferResult next()
    {
        ++busFrame;
        clock.set(Micros{static_cast<long long>(busFrame) * 1000});
        return camera.isochronousIn(endpoint::kVideoIso, busFrame, packet);
    }
    // Runs until the camera has stream data waiting.
    void untilData()
    {
        host.startVideo(4, 7, false);
        // Restarts the bus frame count from the clock's whole milliseconds, so next() never sets
        // the clock backwards.
        busFrame = static_cast<std::uint64_t>(clock.now().count() / 1000);
        // Gives the camera up to 200 bus frames to start sending a frame.
        for (int i = 0; i < 200 && camera.framesSent() == 0; ++i) {
            ++busFrame;
            clock.set(Micros{static_cast<long long>(busFrame) * 1000});
            host.readStatus();  // brings the camera up to the clock without taking data
        }
    }
};

TEST_F(Faults, LostEmptyAndCorruptedPackets)
{
    untilData();
    ASSERT_GT(camera.framesSent(), 0u);
    std::vector<std::uint8_t> stream;
    // Keeps only the r.length bytes the camera filled.
    auto keep = [&](const TransferResult& r) {
        stream.insert(stream.end(), packet.begin(), packet.begin() + r.length);
    };

    // The packets go kept, empty, kept, lost, then corrupted and kept, so stream ends up holding
    // three full 1023-byte packets.
    keep(next());
    camera.armFault(Fault::EmptyPacket);
    TransferResult r = next();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.length, 0u);
    keep(next());  // the data the empty packet held back follows

    camera.armFault(Fault::LostPacket);
    r = next();
    EXPECT_EQ(r.status, UsbStatus::Error);
    EXPECT_EQ(r.length, 0u);

    camera.armFault(Fault::CorruptPacket);
    r = next();
    ASSERT_TRUE(r.ok());
    keep(r);
    SentFrame sent;
    ASSERT_TRUE(camera.lastSentFrame(sent));
    // The stream starts with marker and header, then the samples: stream byte i is sample i - 12.
    constexpr std::ptrdiff_t kHead = 12;
    constexpr std::ptrdiff_t kPacket = 1023;
    ASSERT_EQ(stream.size(), 3u * kPacket);
    // Stream bytes 12 to 2045 must be samples 0 to 2033 with no gap, because the empty packet only
    // delays data.
    const std::vector<std::uint8_t> got(stream.begin() + kHead, stream.begin() + 2 * kPacket);
    const std::vector<std::uint8_t> expected(sent.decoded.samples.begin(),
                                             sent.decoded.samples.begin() + 2 * kPacket - kHead);
    EXPECT_EQ(got, expected) << "the empty packet held the data back, nothing was lost";
    // The lost packet covered stream bytes 2046 to 3068, so the third kept packet must match
    // samples 3057 to 4079 in all but one byte.
    const std::vector<std::uint8_t> afterLoss(stream.begin() + 2 * kPacket, stream.end());
    const std::vector<std::uint8_t> truth(sent.decoded.samples.begin() + 3 * kPacket - kHead,
                                          sent.decoded.samples.begin() + 4 * kPacket - kHead);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) differing += afterLoss[i] != truth[i];
    EXPECT_EQ(differing, 1u) << "the lost packet is gone and one byte of the next is flipped";
}

TEST_F(Faults, TransferErrorsAndStallUntilTheHaltIsCleared)
{
    untilData();
    // The count of 2 is used up by one isochronous and one control transfer, and the third
    // transfer succeeds.
    camera.armFault(Fault::TransferError, 2);
    EXPECT_EQ(next().status, UsbStatus::Error);
    EXPECT_EQ(host.readStatus(), std::nullopt) << "control transfers fail too";
    EXPECT_TRUE(next().ok());

    camera.armFault(Fault::Stall);
    // The stall persists across transfers until the host clears the endpoint halt.
    EXPECT_EQ(next().status, UsbStatus::Stall);
    EXPECT_EQ(next().status, UsbStatus::Stall);
    ASSERT_TRUE(host.control(0x02, 0x01, 0, endpoint::kVideoIso, {}).ok());  // CLEAR_FEATURE(ENDPOINT_HALT)
    EXPECT_TRUE(next().ok());
}

TEST_F(Faults, SeededRatesAreReproducible)
{
    // Builds a fresh camera with the given seed and a 0.3 transfer-error rate. It records 64
    // standard GET_STATUS requests as '.' for success and 'x' for failure.
    auto pattern = [this](std::uint64_t seed) {
        CameraOptions o = options;
        o.seed = seed;
        ManualClock c;
        SimCamera cam{c, o};
        cam.setFaultRate(Fault::TransferError, 0.3);
        std::string out;
        std::array<std::uint8_t, 8> setup{0x80, 0x00, 0, 0, 0, 0, 2, 0};
        std::array<std::uint8_t, 2> data{};
        for (int i = 0; i < 64; ++i) out += cam.control(setup, data).ok() ? '.' : 'x';
        return out;
    };
    // Equal seeds must give the same pattern and different seeds a different one, and the rate
    // must fail at least one request.
    EXPECT_EQ(pattern(3), pattern(3));
    EXPECT_NE(pattern(3), pattern(4));
    EXPECT_NE(pattern(3).find('x'), std::string::npos);
}

TEST_F(Faults, GlitchFailsTransfersWhileConnected)
{
    untilData();
    camera.glitch(Micros{5000});
    // The glitch fails the next transfer without disconnecting. The five following bus frames go
    // unchecked, and the transfer after them succeeds again.
    EXPECT_EQ(next().status, UsbStatus::Error);
    EXPECT_TRUE(camera.connected());
    for (int i = 0; i < 5; ++i) next();
    EXPECT_TRUE(next().ok());
}

TEST_F(Faults, UnplugFailsEveryTransferUntilPluggedAgain)
{
    untilData();
    camera.unplug();
    EXPECT_FALSE(camera.connected());
    EXPECT_EQ(next().status, UsbStatus::NoDevice);
    // While unplugged, every port answers NoDevice: control, bulk in and bulk out alike.
    EXPECT_EQ(host.readStatus(), std::nullopt);
    std::vector<std::uint8_t> buffer(64);
    EXPECT_EQ(camera.bulkIn(endpoint::kBulkIn, buffer).status, UsbStatus::NoDevice);
    EXPECT_EQ(camera.bulkOut(endpoint::kBulkOut, buffer).status, UsbStatus::NoDevice);

    camera.plug();
    EXPECT_TRUE(camera.connected());
    // Plugging back in yields an unconfigured, non-streaming device whose status reads 0.
    EXPECT_FALSE(camera.configured()) << "a new device, unconfigured";
    EXPECT_FALSE(camera.streaming());
    EXPECT_EQ(host.readStatus(), 0);
}

TEST_F(Faults, PortResetUnconfiguresButKeepsTheCameraMode)
{
    untilData();
    camera.portReset();
    EXPECT_FALSE(camera.configured());
    // The camera stays in streaming mode, yet the unconfigured device returns zero-length
    // isochronous packets.
    EXPECT_TRUE(camera.streaming());
    EXPECT_EQ(next().length, 0u);
}

TEST(SimCamera, BulkOutAcceptsData)
{
    ManualClock clock;
    CameraOptions options;
    options.storedPictures = false;
    SimCamera camera{clock, options};
    test::CameraHost host{camera, clock};
    host.configure(0);
    std::vector<std::uint8_t> data(40000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // 40,000 bytes go out in chunks of 16,384, 16,384 and 7,232, and bulkOutData() must hold them
    // joined in order. The same data sent to the bulk-in endpoint stalls.
    for (std::size_t at = 0; at < data.size(); at += 16384) {
        const std::size_t n = std::min<std::size_t>(16384, data.size() - at);
        EXPECT_EQ(camera.bulkOut(endpoint::kBulkOut, std::span(data).subspan(at, n)).length, n);
    }
    EXPECT_EQ(camera.bulkOutData(), data);
    EXPECT_EQ(camera.bulkOut(endpoint::kBulkIn, data).status, UsbStatus::Stall);
}

}  // namespace
}  // namespace camera
