// Device and configuration descriptors, standard requests and alternate settings of the simulated camera.
#include "camera/descriptors.h"

#include <gtest/gtest.h>

#include "camera/sim_camera.h"
#include "camera_host.h"

namespace camera {
namespace {

// Reads a little-endian 16-bit value: bytes 0x10 and 0x01 give 0x0110.
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(Descriptors, DeviceDescriptorIsFullSpeedVendorDeviceWithOneConfiguration)
{
    const Descriptors d{CameraOptions{}};
    const auto& dev = d.device();
    ASSERT_EQ(dev.size(), 18u);
    EXPECT_EQ(dev[0], 18);
    EXPECT_EQ(dev[1], descriptor::kDevice);
    // Standard device descriptor offsets: USB version at 2, vendor and product at 8 and 10,
    // configuration count at 17.
    EXPECT_EQ(le16(dev, 2), 0x0110);
    EXPECT_EQ(le16(dev, 8), descriptor::kVendorId);
    EXPECT_EQ(le16(dev, 10), descriptor::kProductId);
    EXPECT_EQ(dev[17], 1);
}

TEST(Descriptors, EveryAlternateHasTheFivePipesInOrderAndVideoSizesRiseTo1023)
{
    const Descriptors d{CameraOptions{}};
    const auto& c = d.configuration();
    // At more than 256 bytes, a host that first asks for 256 must ask again using the total
    // length.
    ASSERT_GT(c.size(), 256u) << "the host must read it twice";
    EXPECT_EQ(le16(c, 2), c.size());
    EXPECT_EQ(c[4], 1) << "one interface";
    ASSERT_GE(d.alternateCount(), 8u);

    // Address and transfer-type pairs in order; the low two bits mean 1 isochronous, 2 bulk, 3
    // interrupt.
    const std::uint8_t expected[5][2] = {{0x81, 1}, {0x82, 2}, {0x83, 3}, {0x84, 1}, {0x05, 2}};
    // Skips the 9-byte configuration descriptor; each interface takes 9 bytes and each endpoint 7.
    std::size_t at = 9;
    std::uint16_t previousVideo = 0;
    for (std::size_t alt = 0; alt < d.alternateCount(); ++alt) {
        ASSERT_EQ(c[at + 1], descriptor::kInterface);
        EXPECT_EQ(c[at + 2], 0);
        EXPECT_EQ(c[at + 3], alt);
        EXPECT_EQ(c[at + 4], 5);
        at += 9;
        for (const auto& ep : expected) {
            ASSERT_EQ(c[at + 1], descriptor::kEndpoint);
            EXPECT_EQ(c[at + 2], ep[0]);
            EXPECT_EQ(c[at + 3] & 3, ep[1]);
            // Only the video endpoint 0x81 must grow in packet size with each alternate.
            if (ep[0] == 0x81) {
                const std::uint16_t size = le16(c, at + 4);
                if (alt == 0)
                    EXPECT_EQ(size, 0) << "alternate 0 has zero bandwidth";
                else
                    EXPECT_GT(size, previousVideo);
                previousVideo = size;
            }
            at += 7;
        }
    }
    EXPECT_EQ(previousVideo, 1023);
    // The walk must use up the configuration exactly, with no trailing descriptors.
    EXPECT_EQ(at, c.size());
}

TEST(Descriptors, MoreThanTwelveAlternatesOnRequest)
{
    CameraOptions options;
    options.videoPacketSizes.clear();
    // Sizes 0, 64, …, 832 give 14 alternates, so alternate 13 gets 13 × 64 = 832.
    for (int i = 0; i < 14; ++i) options.videoPacketSizes.push_back(static_cast<std::uint16_t>(i * 64));
    const Descriptors d{options};
    EXPECT_EQ(d.alternateCount(), 14u);
    EXPECT_EQ(d.packetSize(13, endpoint::kVideoIso), 13 * 64);
}

struct StandardRequests : ::testing::Test {
    ManualClock clock;
    CameraOptions options = [] {
        CameraOptions o;
        o.storedPictures = false;
        // Alternate 7 is the one SetInterface must refuse below.
        o.refusedAlternate = 7;
        return o;
    }();
    SimCamera camera{clock, options};
    test::CameraHost host{camera, clock};
};

TEST_F(StandardRequests, GetDescriptorHonoursTheRequestedLength)
{
    std::vector<std::uint8_t> first(256);
    // GET_DESCRIPTOR with value 0x0200 asks for configuration index 0; the camera returns only the
    // requested 256 bytes.
    const TransferResult r = host.control(0x80, 0x06, 0x0200, 0, first);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.length, 256u);
    const std::size_t total = first[2] | first[3] << 8;
    std::vector<std::uint8_t> full(total);
    EXPECT_EQ(host.control(0x80, 0x06, 0x0200, 0, full).length, total);
    EXPECT_EQ(full, camera.descriptors().configuration());

    std::vector<std::uint8_t> device(18);
    EXPECT_EQ(host.control(0x80, 0x06, 0x0100, 0, device).length, 18u);
    EXPECT_EQ(host.control(0x80, 0x06, 0x0201, 0, full).status, UsbStatus::Stall) << "only configuration 0";
}

TEST_F(StandardRequests, SetInterfaceNeedsAConfigurationAndRefusesTheRefusedAlternate)
{
    // SET_INTERFACE (0x0B) stalls until SET_CONFIGURATION (0x09) with value 1 has been accepted.
    EXPECT_EQ(host.control(0x01, 0x0B, 3, 0, {}).status, UsbStatus::Stall) << "not configured";
    ASSERT_TRUE(host.control(0x00, 0x09, 1, 0, {}).ok());
    EXPECT_TRUE(host.control(0x01, 0x0B, 3, 0, {}).ok());
    EXPECT_EQ(camera.alternateSetting(), 3);
    // Alternate 3 gives the video endpoint 384-byte packets.
    EXPECT_EQ(camera.packetSize(endpoint::kVideoIso), 384);
    EXPECT_EQ(host.control(0x01, 0x0B, 7, 0, {}).status, UsbStatus::Stall);
    EXPECT_EQ(camera.alternateSetting(), 3);
    EXPECT_EQ(host.control(0x01, 0x0B, 8, 0, {}).status, UsbStatus::Stall) << "no such alternate";
    // SET_CONFIGURATION 0 unconfigures the device, and the video packet size drops to 0.
    ASSERT_TRUE(host.control(0x00, 0x09, 0, 0, {}).ok());
    EXPECT_FALSE(camera.configured());
    EXPECT_EQ(camera.packetSize(endpoint::kVideoIso), 0);
}

}  // namespace
}  // namespace camera
