// USB configuration: descriptor reads, the one configuration used, alternate counting and the policies.
#include "driver/usbinfo.h"

#include <gtest/gtest.h>

#include "camera/sim_usb_backend.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

// Counts control transfers that are standard GET_DESCRIPTOR requests for a configuration
// descriptor: device-to-host request type 0x80, request 6, descriptor type 2 in the high byte of
// wValue. When lengths is given, each request's wLength is appended in the order the requests were
// sent, so a test can check how many bytes each read asked for.
int ConfigurationReads(kernel::testing::FakeUsbDevice& device, std::vector<std::uint16_t>* lengths = nullptr)
{
    int reads = 0;
    for (const auto& control : device.Controls()) {
        if (control.setup.bmRequestType == 0x80 && control.setup.bRequest == 6 && (control.setup.wValue >> 8) == 2) {
            ++reads;
            if (lengths != nullptr) lengths->push_back(control.setup.wLength);
        }
    }
    return reads;
}

// The eight-alternate camera's configuration is over 256 bytes. The driver first reads 256 bytes,
// which include the total-length field, then reads again with the full size. The device claims two
// configurations, yet only index 0 is requested and numConfigs stays 1.
TEST(UsbInfo, LongConfigurationIsReadTwiceOnlyConfigurationZeroIsUsedAndTheDeviceIsReady)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device, {0, 128, 256, 384, 512, 680, 896, 1023});
    // Offset 17 of a standard device descriptor is bNumConfigurations.
    device.deviceDescriptor[17] = 2;  // two configurations offered
    // Precondition: a 256-byte first read cannot hold the whole configuration, so a second read is
    // needed.
    ASSERT_GT(device.configurationDescriptor.size(), 256u);
    DeviceUnderTest dut(device);
    std::vector<std::uint16_t> lengths;
    EXPECT_EQ(ConfigurationReads(device, &lengths), 2);
    // The first read asks for 256 bytes, the second for exactly the descriptor's full size.
    EXPECT_EQ(lengths,
              (std::vector<std::uint16_t>{256, static_cast<std::uint16_t>(device.configurationDescriptor.size())}));
    EXPECT_EQ(dut.info().numConfigs, 1);
    for (const auto& control : device.Controls()) {
        if ((control.setup.wValue >> 8) == 2) {
            // The low byte of wValue is the descriptor index, so any configuration read other than
            // index 0 fails here.
            EXPECT_EQ(control.setup.wValue & 0xFF, 0) << "only configuration 0 is read";
        }
    }
    EXPECT_EQ(dut.usb().deviceReady.load(), 1u);
    EXPECT_EQ(dut.info().numAlternates, 8);
    EXPECT_EQ(dut.info().deviceDescriptor.idVendor, 0x5A56);
    // The last interface selection made while loading is interface 0, alternate 0.
    EXPECT_EQ(device.InterfaceSelections().back(), (std::pair<std::uint8_t, std::uint8_t>{0, 0}));
}

// With two alternates the configuration fits in 256 bytes, so the first read already returns all
// of it and no second read follows.
TEST(UsbInfo, ShortConfigurationIsReadOnce)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device, {0, 1023});
    ASSERT_LE(device.configurationDescriptor.size(), 256u);
    DeviceUnderTest dut(device);
    EXPECT_EQ(ConfigurationReads(device), 1);
    EXPECT_EQ(dut.usb().deviceReady.load(), 1u);
}

TEST(UsbInfo, DefaultPolicyOnTheSimulatedCameraTakesTheHighestAcceptedAlternate)
{
    struct Case {
        std::optional<std::uint8_t> refused;
        std::uint8_t expected;
        ULONG packetSize;
    };
    // Without a refusal the highest alternate, 3 with 1023-byte packets, is taken. When 3 is
    // refused, opening falls back to 2 with 512 bytes. Closing returns to alternate 0 in both
    // cases.
    for (const Case& c : {Case{std::nullopt, 3, 1023}, Case{3, 2, 512}}) {
        camera::CameraOptions options;
        options.storedPictures = false;
        options.videoPacketSizes = {0, 128, 512, 1023};
        options.refusedAlternate = c.refused;
        kernel::SimUsbBackend backend(options);
        DeviceUnderTest dut(backend);
        ASSERT_EQ(dut.usb().deviceReady.load(), 1u);
        EXPECT_EQ(backend.camera().alternateSetting(), 0) << "loading selects alternate 0";
        ULONG packetSize = 0;
        ASSERT_EQ(dut.usb().OpenStream(&packetSize), STATUS_SUCCESS);
        EXPECT_EQ(backend.camera().alternateSetting(), c.expected);
        EXPECT_EQ(packetSize, c.packetSize);
        EXPECT_NE(dut.info().GetVideoISOReadEndpointPipePointer()->PipeHandle, nullptr);
        EXPECT_EQ(dut.usb().CloseStream(), STATUS_SUCCESS);
        EXPECT_EQ(backend.camera().alternateSetting(), 0);
    }
}

// Fourteen alternates are offered but numAlternates stops at kMaxAlternates. Among the first
// twelve the largest packet is 704 at index 11, so the two 1023-byte alternates at 12 and 13 are
// never chosen.
TEST(UsbInfo, MoreThanTwelveAlternatesOnlyTheFirstTwelveAreConsidered)
{
    camera::CameraOptions options;
    options.storedPictures = false;
    options.videoPacketSizes = {0, 64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 1023, 1023};
    kernel::SimUsbBackend backend(options);
    DeviceUnderTest dut(backend);
    EXPECT_EQ(dut.info().numAlternates, kMaxAlternates);
    ULONG packetSize = 0;
    ASSERT_EQ(dut.usb().OpenStream(&packetSize), STATUS_SUCCESS);
    EXPECT_EQ(backend.camera().alternateSetting(), 11);
    EXPECT_EQ(packetSize, 704u);
}

// The last alternate's endpoint claims fewer bytes than an endpoint descriptor has, and the
// configuration ends with it: none of its fields may be read.
TEST(UsbInfo, TruncatedEndpointDescriptorIsNotRecorded)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device, {0, 128, 256, 384, 512, 680, 896, 1023});
    std::vector<std::uint8_t>& config = device.configurationDescriptor;
    ASSERT_GT(config.size(), 256u) << "read with its own length, so nothing follows it in memory";
    size_t lastEndpoint = 0;
    // Walks descriptors by their bLength and keeps the offset of the last endpoint. The walk stops
    // at a length below 2, because a zero length would never advance and a length of 1 leaves no
    // type byte.
    for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at])
        if (config[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE) lastEndpoint = at;
    ASSERT_NE(lastEndpoint, 0u);
    // Each short length (2, 4 or 6) is below the 7-byte endpoint descriptor size. The
    // configuration is cut to end inside that endpoint, and wTotalLength at bytes 2 and 3
    // (little-endian) is rewritten to match.
    for (UCHAR shortLength : {2, 4, 6}) {
        config.resize(lastEndpoint + shortLength);
        config[lastEndpoint] = shortLength;
        config[2] = static_cast<std::uint8_t>(config.size() & 0xFF);
        config[3] = static_cast<std::uint8_t>(config.size() >> 8);
        DeviceUnderTest dut(device);
        const USBINFO& info = dut.info();
        ASSERT_EQ(info.numAlternates, 8) << int(shortLength);
        // Each endpoint the parser recorded must claim a full descriptor length and lie wholly
        // inside the configuration buffer.
        for (int a = 0; a < info.numAlternates; ++a) {
            for (int e = 0; e < info.parsed.endpoints[0][a]; ++e) {
                const auto* endpoint = reinterpret_cast<const UCHAR*>(info.parsed.endpoint[0][a][e]);
                EXPECT_GE(endpoint[0], sizeof(USB_ENDPOINT_DESCRIPTOR)) << int(shortLength);
                EXPECT_LE(endpoint + sizeof(USB_ENDPOINT_DESCRIPTOR),
                          reinterpret_cast<const UCHAR*>(info.configDescriptors[0]) + config.size());
            }
        }
        // Restores the full 7-byte length and size, so the next short length again cuts at the
        // same offset.
        config.resize(lastEndpoint + sizeof(USB_ENDPOINT_DESCRIPTOR));
        config[lastEndpoint] = sizeof(USB_ENDPOINT_DESCRIPTOR);
    }
}

TEST(UsbInfo, OtherPoliciesAndNoQualifyingAlternate)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device, {0, 128, 512, 1023});
    DeviceUnderTest dut(device);
    // A reference into the driver's own attributes, so each assignment changes what the next Open
    // selects.
    tagAlternatePolicy& policy = *dut.info().attributes;
    policy = {kPolicyMin1st, 1024, 4, 1024};
    ASSERT_EQ(dut.info().Open(), STATUS_SUCCESS);
    EXPECT_EQ(device.InterfaceSelections().back().second, 1);
    policy = {kPolicyFit1st, 1024, 4, 600};
    ASSERT_EQ(dut.info().Open(), STATUS_SUCCESS);
    EXPECT_EQ(device.InterfaceSelections().back().second, 2);
    policy = {kPolicyMax1st, 100, 4, 1024};
    // Snapshot of the selection count; a failed Open must not add any selection.
    const auto selections = device.InterfaceSelections().size();
    policy.minPacketSize = 200;
    EXPECT_EQ(dut.info().Open(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device.InterfaceSelections().size(), selections) << "nothing qualified, nothing was tried";
}

// Alternate 0 has more pipes than the alternate streaming uses: going back to it at close sends
// the whole interface entry, which must fit the request (found by fuzzing).
TEST(UsbInfo, BackToAnAlternateWithMorePipesAfterOneWithFewer)
{
    // Alternate 0 holds five endpoints and alternate 1 only one. Close must send alternate 0's
    // larger interface entry, and a later Open must still reach alternate 1.
    kernel::testing::FakeUsbDevice device;
    device.deviceDescriptor = kernel::testing::DeviceDescriptor(0x5A56, 0x5053);
    kernel::testing::ConfigurationBuilder builder(1);
    builder.Interface(0, 0, 5)
        .Endpoint(kVideoEndpoint, 1, 0)
        .Endpoint(kBulkInEndpoint, 2, 64)
        .Endpoint(0x83, 3, 1)
        .Endpoint(0x84, 1, 16)
        .Endpoint(kBulkOutEndpoint, 2, 64);
    builder.Interface(0, 1, 1).Endpoint(kVideoEndpoint, 1, 512);
    device.configurationDescriptor = builder.Finish();
    DeviceUnderTest dut(device);
    ASSERT_EQ(dut.info().Open(), STATUS_SUCCESS);
    EXPECT_EQ(device.InterfaceSelections().back().second, 1);
    ASSERT_EQ(dut.info().Close(), STATUS_SUCCESS);
    EXPECT_EQ(device.InterfaceSelections().back().second, 0);
    ASSERT_EQ(dut.info().Open(), STATUS_SUCCESS);
    EXPECT_EQ(device.InterfaceSelections().back().second, 1);
}

}  // namespace
}  // namespace driver_test
