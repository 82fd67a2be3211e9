// Properties, colour defaults, firmware information and the still-picture colour values.
#include "driver/still_device_contract.h"
#include "colour_registry.h"
#include "library_fixture.h"

namespace apitest {
namespace {

TEST_F(LibraryTest, PropertiesTravelAsTheTwentyOneByteBlock)
{
    ASSERT_EQ(ToyCam_Init(), 1);
    // set[0] = 120 travels as byte 0 = 0x78. Bytes 1 to 19 are 0, and byte 20 is 1 in a set
    // request.
    const int32_t set[10] = {120, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(ToyCam_SetProperty(set), 1);
    std::vector<std::uint8_t> expected(21, 0);
    expected[0] = 0x78;
    expected[20] = 1;
    {
        std::lock_guard lock(device().mutex);
        EXPECT_EQ(device().controls.back().code, still_ioctl::kColorSetting);
        EXPECT_EQ(device().controls.back().input, expected);
    }
    // Ten values, including 65535, survive a set followed by a get unchanged. The get sends a read
    // request of 21 zero bytes.
    const int32_t values[10] = {240, 1500, 360, 1999, 999, 1000, 100, 1, 60, 65535};
    ASSERT_EQ(ToyCam_SetProperty(values), 1);
    int32_t read[10] = {};
    ASSERT_EQ(ToyCam_GetProperty(read), 1);
    EXPECT_TRUE(std::equal(std::begin(values), std::end(values), std::begin(read)));
    {
        std::lock_guard lock(device().mutex);
        EXPECT_EQ(device().controls.back().input, std::vector<std::uint8_t>(21, 0));  // read request
    }

    // When the device answers with 20 bytes instead of 21, GetProperty returns 0 and leaves all
    // ten 7s in place. SetProperty also returns 0. Neither call shows a message.
    device().propertyBytes = 20;
    int32_t untouched[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(ToyCam_GetProperty(untouched), 0);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(ToyCam_SetProperty(values), 0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(LibraryTest, ColourDefaultsAndFirmwareInformation)
{
    ASSERT_EQ(ToyCam_Init(), 1);
    // Filling the defaults with 1 to 112 makes an offset or truncated copy visible.
    for (std::size_t i = 0; i < 112; ++i) device().colourDefaults[i] = static_cast<std::uint8_t>(i + 1);
    std::uint8_t defaults[112] = {};
    ASSERT_EQ(ToyCam_GetColorDefault(defaults), 1);
    EXPECT_TRUE(std::equal(std::begin(defaults), std::end(defaults), device().colourDefaults.begin()));

    // Before a mode switch there is nowhere to read the block into: nothing is sent.
    int32_t first = -1, second = -1;
    // Before DualMode there is no buffer for the block, so GetFWVersion returns 0 without sending
    // a control.
    const std::size_t sent = ControlsSent();
    EXPECT_EQ(ToyCam_GetFWVersion(&first, &second), 0);
    EXPECT_EQ(ControlsSent(), sent);
    ASSERT_EQ(ToyCam_Open(0), 1);
    ASSERT_EQ(ToyCam_DualMode(1, &first, &second), 1);

    first = second = -1;
    // With an empty firmware block, the outputs are 0 and 3, the last control's input is {0x10,
    // 0x00}, and no read is made.
    ASSERT_EQ(ToyCam_GetFWVersion(&first, &second), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 3);
    EXPECT_TRUE(device().readSizes.empty());  // an empty block: nothing to read
    {
        std::lock_guard lock(device().mutex);
        EXPECT_EQ(device().controls.back().input, (std::vector<std::uint8_t>{0x10, 0x00}));
    }
    // A 300-byte block is fetched in one read of exactly 300 bytes.
    device().firmwareLength = 300;
    ASSERT_EQ(ToyCam_GetFWVersion(&first, &second), 1);
    EXPECT_EQ(device().readSizes, std::vector<std::uint32_t>{300});
    device().firmwareLength = 200;
    // Reads that deliver nothing make GetFWVersion return 0, and no connection-lost message is
    // shown.
    device().readsDeliverNothing = true;
    EXPECT_EQ(ToyCam_GetFWVersion(&first, &second), 0);
    EXPECT_TRUE(messages().empty());  // no connection-lost procedure here
}

TEST_F(LibraryTest, StillColourValuesComeFromTheColourKey)
{
    // record receives the colour key's values. still[5] receives D006.
    LONG record[zvqm::kColourRecordFields] = {};
    LONG still[6] = {120, 1200, 0, 1600, 280, 650};
    EXPECT_EQ(zvqm::ReadStillColourRegistry(record, still), 0u);  // no key: nothing read, nothing changes
    EXPECT_EQ(record[11], 0);
    EXPECT_EQ(still[0], 120);

    const char* key = still_device::kClientColourKey;
    // Each name lands in a fixed slot. C005 goes to record[11], E001 to record[4], E004 to
    // record[1], V001 to record[0], C023 to record[29], C001 to record[7], and D006 to still[5].
    SetDword(key, "C005", 300);
    SetDword(key, "E001", 11);
    SetDword(key, "E004", 44);
    SetDword(key, "V001", 2);
    SetDword(key, "C023", 1);
    SetDword(key, "D006", 700);
    // Only the low three bytes are kept: 0x01234567 becomes 0x234567.
    SetDword(key, "C001", 0x01234567);  // only three bytes are taken
    record[12] = 99;                    // "C006" is missing and keeps what it had
    // The result has one bit per record index written: 0, 1, 4, 7, 11 and 29. D006 adds no bit,
    // and still[0] keeps 120.
    EXPECT_EQ(zvqm::ReadStillColourRegistry(record, still),
              1u << 0 | 1u << 1 | 1u << 4 | 1u << 7 | 1u << 11 | 1u << 29);
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(record[1], 44);
    EXPECT_EQ(record[4], 11);
    EXPECT_EQ(record[7], 0x234567);
    EXPECT_EQ(record[11], 300);
    EXPECT_EQ(record[12], 99);
    EXPECT_EQ(record[29], 1);
    EXPECT_EQ(still[5], 700);
    EXPECT_EQ(still[0], 120);
}

TEST_F(LibraryTest, LiveModeNeedsTheStartedStreamAndLosesTheCameraOnAFailedRead)
{
    ASSERT_EQ(ToyCam_Init(), 1);
    ASSERT_EQ(ToyCam_Open(0), 1);
    std::vector<std::uint8_t> image(921600);
    // A live read returns 0 until DualMode has started the stream.
    EXPECT_EQ(ToyCam_PC_ReadImage(image.data()), 0);  // no mode switch yet
    int32_t first = 0, second = 0;
    // DualMode(0) sends DSCMode with a four-byte zero input and then Start as the last two
    // controls.
    ASSERT_EQ(ToyCam_DualMode(0, &first, &second), 1);
    {
        std::lock_guard lock(device().mutex);
        const auto& c = device().controls;
        ASSERT_GE(c.size(), 2u);
        EXPECT_EQ(c[c.size() - 2].code, still_ioctl::kDSCMode);
        EXPECT_EQ(c[c.size() - 2].input, (std::vector<std::uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(c.back().code, still_ioctl::kStart);
    }
    EXPECT_EQ(ToyCam_PC_ReadImage(image.data()), 1);  // a short read still counts
    // A failing read returns 0 and shows one I/O error. The next read also returns 0 but adds no
    // second message.
    device().readsFail = true;
    EXPECT_EQ(ToyCam_PC_ReadImage(image.data()), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{kIoErrorText});
    EXPECT_EQ(ToyCam_PC_ReadImage(image.data()), 0);
    EXPECT_EQ(messages().size(), 1u);
}

}  // namespace
}  // namespace apitest
