// Still-camera mode through the still-image device: the command packets, stored pictures read
// byte for byte over the still-data pipe, the picture settings, colour defaults, firmware
// information, mirror/flip and night mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/device_extension.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/io_irp.h"
#include "driver/property_process.h"
#include "driver/setting_defaults.h"
#include "driver/usbdev.h"
#include "still_fixture.h"

namespace driver_test {
namespace {

// Largest length a single still read asks for, 128 KiB; it is used only to split reads in
// ReadStillData.
constexpr ULONG kMaxRead = 131072;

// Each test starts with the still device opened in client order with both arguments 0, and closes
// it again in TearDown. Tests that need streaming buffers call SetMode first.
class StillCamera : public StillFixture {
protected:
    void SetUp() override
    {
        StillFixture::SetUp();
        OpenInClientOrder(client_, 0, 0);
    }
    void TearDown() override { CloseInClientOrder(client_); }

    // Reads `total` bytes of still data in reads of at most 128 KiB.
    std::vector<std::uint8_t> ReadStillData(std::size_t total)
    {
        std::vector<std::uint8_t> bytes;
        // There are at most 20 reads, so at most 2.5 MiB is gathered. A device that keeps
        // answering with zero bytes ends the loop instead of spinning forever.
        for (int reads = 0; bytes.size() < total && reads < 20; ++reads) {
            const StillResult read =
                client_.Read(static_cast<ULONG>(std::min<std::size_t>(kMaxRead, total - bytes.size())));
            EXPECT_EQ(read.status, STATUS_SUCCESS);
            // On a failed read the bytes gathered so far are returned, so the caller's size check
            // reports the shortfall.
            if (read.status != STATUS_SUCCESS) break;
            bytes.insert(bytes.end(), read.data.begin(), read.data.end());
        }
        return bytes;
    }

    // The one client handle every test uses; SetUp opens it and TearDown closes it.
    StillClient client_;
};

TEST_F(StillCamera, CountTypeFetchAndEraseAnswerAsTheCameraStores)
{
    SetMode(client_, 1);
    camera::SimCamera& cam = driver_.camera();
    const std::size_t stored = cam.pictureCount();
    ASSERT_GE(stored, 2u);

    // Each reply's first byte is the command byte with bit 7 set, for example 0x18 gives 0x98 and
    // 0x05 gives 0x85.
    const StillResult count = Command(client_, 0x18);
    ASSERT_EQ(count.status, STATUS_SUCCESS);
    ASSERT_EQ(count.data.size(), 6u);
    EXPECT_EQ(count.data[0], 0x98);
    // The picture count is little-endian in bytes 1 and 2; bytes 3 to 5 of the six-byte reply are
    // not checked.
    EXPECT_EQ(count.data[1] | count.data[2] << 8, static_cast<int>(stored));

    // Pictures are numbered from 1 to the stored count, not from 0.
    for (std::size_t number = 1; number <= stored; ++number) {
        const camera::StoredItem item = cam.storedItem(number);
        const StillResult type = Command(client_, 0x19, static_cast<unsigned>(number));
        ASSERT_EQ(type.status, STATUS_SUCCESS);
        EXPECT_EQ(type.data[0], 0x99);
        EXPECT_EQ(type.data[1], item.type) << number;

        const StillResult fetch = Command(client_, 0x1A, static_cast<unsigned>(number));
        ASSERT_EQ(fetch.status, STATUS_SUCCESS);
        EXPECT_EQ(fetch.data[0], 0x9A);
        // The size is a 24-bit little-endian value in bytes 1 to 3. For example, 0x10 0x27 0x00
        // gives 10000.
        const std::size_t size = fetch.data[1] | fetch.data[2] << 8 | fetch.data[3] << 16;
        ASSERT_EQ(size, item.bytes.size()) << number;
        // The camera sends the data padded to a multiple of 64 bytes.
        const std::vector<std::uint8_t> data = ReadStillData((size + 63) / 64 * 64);
        ASSERT_GE(data.size(), size);
        EXPECT_TRUE(std::equal(item.bytes.begin(), item.bytes.end(), data.begin())) << "picture " << number;
        EXPECT_TRUE(std::all_of(data.begin() + static_cast<std::ptrdiff_t>(size), data.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }

    const StillResult erase = Command(client_, 0x05);
    ASSERT_EQ(erase.status, STATUS_SUCCESS);
    EXPECT_EQ(erase.data[0], 0x85);
    EXPECT_EQ(cam.pictureCount(), 0u);
    // After the erase the low byte of the count must read 0.
    EXPECT_EQ(Command(client_, 0x18).data[1], 0);
}

TEST_F(StillCamera, UnlistedCommandIsRefusedAndNothingIsSent)
{
    SetMode(client_, 1);
    // 0x42 is outside the accepted command list. The device must refuse it before anything goes to
    // the camera, so no reply bytes come back.
    const StillResult unlisted = Command(client_, 0x42);
    EXPECT_EQ(unlisted.status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(unlisted.data.empty());
}

TEST_F(StillCamera, ReadLongerThanOneTransferIsRefusedAndZeroLengthIsABadBuffer)
{
    SetMode(client_, 1);
    // The limit the test relies on is exactly one bulk buffer, so one byte more must be refused.
    ASSERT_EQ(g_devExt->usbdev->MaxStillRead(), kBulkBufferBytes);
    EXPECT_EQ(client_.Read(kBulkBufferBytes + 1).status, STATUS_INVALID_BUFFER_SIZE);
    // One transfer's worth is taken; with nothing fetched the camera sends nothing.
    const StillResult whole = client_.Read(kBulkBufferBytes);
    EXPECT_EQ(whole.status, STATUS_SUCCESS);
    EXPECT_EQ(whole.bytes, 0u);
    // A read with no MDL is refused as a bad buffer size rather than being treated as a
    // zero-length success.
    EXPECT_EQ(client_.ReadWithoutBuffer().status, STATUS_INVALID_BUFFER_SIZE);
    ULONG_PTR written = 1;
    // `written` starts at 1 so that the test can see the device report 0 bytes for the empty
    // write.
    EXPECT_EQ(client_.Write({}, &written), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(written, 0u);
}

TEST_F(StillCamera, FirmwareVersionAndItsInformationBlock)
{
    // Before the streaming buffers exist the query is refused.
    EXPECT_EQ(client_.Control(still_ioctl::kGetFWVersion, {16, 0}, 2).status, STATUS_UNSUCCESSFUL);
    SetMode(client_, 1);
    // An input of one byte is refused; the query needs two input bytes.
    EXPECT_EQ(client_.Control(still_ioctl::kGetFWVersion, {16}, 2).status, STATUS_UNSUCCESSFUL);
    const StillResult version = client_.Control(still_ioctl::kGetFWVersion, {16, 0}, 2);
    ASSERT_EQ(version.status, STATUS_SUCCESS);
    ASSERT_EQ(version.data.size(), 2u);
    // The reply is the information block's length, little-endian, and that many bytes are then
    // read over the still-data pipe.
    const std::size_t length = version.data[0] | version.data[1] << 8;
    ASSERT_EQ(length, 16u);
    const std::vector<std::uint8_t> block = ReadStillData(length);
    ASSERT_EQ(block.size(), length);
    // Only the first seven bytes of the 16-byte block are compared.
    EXPECT_EQ(std::string(block.begin(), block.begin() + 7), "ZVQM505");
}

TEST_F(StillCamera, ColourSettingReadsAndAppliesTheTwentyOneByteBlock)
{
    SetMode(client_, 0);
    std::vector<std::uint8_t> read(21, 0);
    const StillResult before = client_.Control(still_ioctl::kColorSetting, read, 21);
    ASSERT_EQ(before.status, STATUS_SUCCESS);
    ASSERT_EQ(before.data.size(), 21u);
    LONG* entries = nullptr;
    g_devExt->propertyProcess->GetPointerToProperties(&entries);
    // Brightness sits little-endian in bytes 0 and 1 of the block and matches the live property
    // table entry.
    EXPECT_EQ(before.data[0] | before.data[1] << 8, entries[property::kBrightness]);

    std::vector<std::uint8_t> apply = before.data;
    apply[0] = 77, apply[1] = 0;       // brightness
    // 0x012C is 300, written low byte first.
    apply[4] = 0x2C, apply[5] = 0x01;  // hue 300
    // Byte 20 is set before applying. The read-back comparison covers only bytes 0 to 19, so byte
    // 20 is not expected to come back as written.
    apply[20] = 1;
    ASSERT_EQ(client_.Control(still_ioctl::kColorSetting, apply, 21).status, STATUS_SUCCESS);
    EXPECT_EQ(entries[property::kBrightness], 77);
    EXPECT_EQ(entries[property::kHue], 300);
    const StillResult after = client_.Control(still_ioctl::kColorSetting, read, 21);
    EXPECT_EQ(std::vector<std::uint8_t>(after.data.begin(), after.data.begin() + 20),
              std::vector<std::uint8_t>(apply.begin(), apply.begin() + 20));

    // Any other output length: success, the length reported, nothing applied.
    apply[0] = 10;
    // With an output length of 20, the brightness of 10 in the block is ignored, and the entry
    // stays at the 77 applied earlier.
    const StillResult shorter = client_.Control(still_ioctl::kColorSetting, apply, 20);
    EXPECT_EQ(shorter.status, STATUS_SUCCESS);
    EXPECT_EQ(shorter.bytes, 20u);
    EXPECT_EQ(entries[property::kBrightness], 77);
}

TEST_F(StillCamera, ColourDefaultsAreTheHundredTwelveByteTable)
{
    const StillResult defaults = client_.Control(still_ioctl::kColorDefault, std::vector<std::uint8_t>(112, 0), 112);
    ASSERT_EQ(defaults.status, STATUS_SUCCESS);
    ASSERT_EQ(defaults.data.size(), 112u);
    // The 112 bytes are 28 LONGs. Element 0 holds the table size, and elements 1 to 27 hold nine
    // triples.
    LONG values[28];
    std::memcpy(values, defaults.data.data(), 112);
    EXPECT_EQ(values[0], 112);
    const LONG expected[9][2] = {{0, 240},    {1000, 1500}, {0, 360}, {0, 1999}, {0, 999},
                                 {500, 1000}, {0, 100},     {50, 60}, {0, 100}};
    // Triple s starts at element 1 + 3s and holds low, high and current. Triple 0 is brightness (0
    // to 240) and triple 1 is contrast (1000 to 1500).
    for (int s = 0; s < 9; ++s) {
        EXPECT_EQ(values[1 + 3 * s], expected[s][0]) << s;
        EXPECT_EQ(values[2 + 3 * s], expected[s][1]) << s;
    }
    EXPECT_EQ(values[3], Brightness);
    EXPECT_EQ(values[6], Contrast);
    // A buffer that cannot hold the table gets none of it.
    EXPECT_EQ(client_.Control(still_ioctl::kColorDefault, {}, 100).status, STATUS_BUFFER_TOO_SMALL);
}

TEST_F(StillCamera, MirrorFlipAndNightModeNeedBuffersAndFollowTheirRules)
{
    for (ULONG code : {still_ioctl::kGetMirrorFlip, still_ioctl::kSetMirrorFlip, still_ioctl::kGetNightMode,
                       still_ioctl::kSetNightMode}) {
        // Each request is given its correct input length (3, 2 or 1 bytes), so the failure comes
        // only from the missing streaming buffers.
        const ULONG in = code == still_ioctl::kGetMirrorFlip ? 3 : code == still_ioctl::kSetMirrorFlip ? 2 : 1;
        EXPECT_EQ(client_.Control(code, std::vector<std::uint8_t>(in, 1), 3).status, STATUS_UNSUCCESSFUL) << code;
    }
    SetMode(client_, 0);
    ASSERT_EQ(client_.Control(still_ioctl::kSetMirrorFlip, {1, 1}, 2).status, STATUS_SUCCESS);
    // A first byte of 1 asks for the current mirror and flip and is echoed in the reply. A first
    // byte of 0 asks for the defaults held in Mirror and Flip.
    const StillResult current = client_.Control(still_ioctl::kGetMirrorFlip, {1, 0, 0}, 3);
    ASSERT_EQ(current.status, STATUS_SUCCESS);
    EXPECT_EQ(current.data, (std::vector<std::uint8_t>{1, 1, 1}));
    const StillResult defaults = client_.Control(still_ioctl::kGetMirrorFlip, {0, 0, 0}, 3);
    EXPECT_EQ(defaults.data[1], static_cast<std::uint8_t>(Mirror));
    EXPECT_EQ(defaults.data[2], static_cast<std::uint8_t>(Flip));

    // Night mode 2 takes brightness and contrast from these globals, so they are set before the
    // mode is switched on.
    SecondBrightness = 90;
    SecondContrast = 1300;
    ASSERT_EQ(client_.Control(still_ioctl::kSetNightMode, {2}, 1).status, STATUS_SUCCESS);
    EXPECT_EQ(client_.Control(still_ioctl::kGetNightMode, {0}, 1).data, (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(Brightness, 90);
    EXPECT_EQ(Contrast, 1300);
    const LONG ranges[6] = {0, 240, 90, 1000, 1500, 1300};
    // ColorDefaultObject elements 1 to 6 are the brightness and contrast triples. Their current
    // values now show 90 and 1300.
    EXPECT_TRUE(std::equal(ranges, ranges + 6, ColorDefaultObject + 1));
    // Wrong lengths fail even with the buffers there.
    EXPECT_EQ(client_.Control(still_ioctl::kSetNightMode, {1, 1}, 1).status, STATUS_UNSUCCESSFUL);
    // Get mirror/flip needs three input bytes, so two are refused.
    EXPECT_EQ(client_.Control(still_ioctl::kGetMirrorFlip, {1, 0}, 3).status, STATUS_UNSUCCESSFUL);
    // Night mode is turned off, and the globals are left at 120 and 1000, so state shared with
    // later tests does not keep this test's values.
    ASSERT_EQ(client_.Control(still_ioctl::kSetNightMode, {0}, 1).status, STATUS_SUCCESS);
    SecondBrightness = 120;
    SecondContrast = 1000;
}

TEST_F(StillCamera, RawControllerRequestWritesAndReadsARegister)
{
    // Flags (bit 0 write), length, register address, then the data.
    const StillResult write = client_.Control(still_ioctl::kAsicCommand, {1, 1, 0x30, 0x5A}, 4);
    ASSERT_EQ(write.status, STATUS_SUCCESS);
    EXPECT_EQ(driver_.camera().controllerRegister(0x30), 0x5A);
    const StillResult read = client_.Control(still_ioctl::kAsicCommand, {0, 1, 0x30, 0}, 4);
    ASSERT_EQ(read.status, STATUS_SUCCESS);
    ASSERT_EQ(read.data.size(), 4u);
    EXPECT_EQ(read.data[3], 0x5A);
}

// The private register and command requests carry a buffer but no byte count: their handlers take
// the buffer as it is (only its absence is refused). The pipe write without bytes gets its own status.
TEST_F(StillCamera, PrivateRequestsReadTheirBufferWithoutAByteCount)
{
    SetMode(client_, 1);  // no stream and no snapshot poll: the command channel is this thread's
    // The request block is driven by hand. NumberOfBytesToTransfer stays 0 throughout to show the
    // handlers do not depend on it.
    HW_STREAM_REQUEST_BLOCK srb{};
    // buf[0] carries the register address or the command byte. After each call it holds the reply
    // byte, so it is set again before the next call.
    UCHAR buf[6] = {0x30, 0, 0, 0, 0, 0};
    srb.CommandData.Data = buf;
    srb.NumberOfBytesToTransfer = 0;
    // The value to write to the register comes from g_sid, not from the buffer.
    g_sid->registerValue = 0x5A;
    SidASICWrite(&srb, g_sm);
    ASSERT_EQ(srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(buf[0], 0x93);
    EXPECT_EQ(driver_.camera().controllerRegister(0x30), 0x5A);
    buf[0] = 0x30;
    // It is cleared so that the 0x5A in buf[1] can only have come from the register read.
    g_sid->registerValue = 0;
    SidASICRead(&srb, g_sm);
    ASSERT_EQ(srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(buf[0], 0x92);
    EXPECT_EQ(buf[1], 0x5A);
    buf[0] = 0x18;  // picture count
    SidComBufferWrite(&srb, g_sm);
    ASSERT_EQ(srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(buf[0], 0x98);
    EXPECT_EQ(buf[1] + 256 * buf[2], static_cast<int>(driver_.camera().pictureCount()));

    // With no data pointer, each of these handlers must set STATUS_INVALID_PARAMETER. The status
    // is reset before each call so an earlier failure cannot be mistaken for this one.
    srb.CommandData.Data = nullptr;
    for (auto handler : {SidASICRead, SidASICWrite, SidSensorRead, SidSensorWrite, SidComBufferWrite}) {
        srb.Status = STATUS_SUCCESS;
        handler(&srb, g_sm);
        EXPECT_EQ(srb.Status, STATUS_INVALID_PARAMETER);
    }
    srb.NumberOfBytesToTransfer = 16;
    SidWriteData(&srb, g_sm);
    // Nothing may reach the camera's bulk-out data on this path.
    EXPECT_EQ(srb.Status, STATUS_TOO_MANY_NODES);
    EXPECT_TRUE(driver_.camera().bulkOutData().empty());
}

TEST_F(StillCamera, BulkWriteReachesTheCameraInBlocks)
{
    SetMode(client_, 0);
    std::vector<std::uint8_t> bytes(40000);
    // Multiplying the index by 7 gives a pattern that does not repeat every 256 bytes in step with
    // block boundaries, so misordered or repeated blocks would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    ULONG_PTR written = 0;
    ASSERT_EQ(client_.Write(bytes, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(driver_.camera().bulkOutData(), bytes);
    // Longer than the work buffer it goes through: refused, nothing sent.
    EXPECT_EQ(client_.Write(std::vector<std::uint8_t>(640 * 480 * 8 + 1), &written), STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(written, 0u);
    // The refused write leaves the camera's data at the earlier 40000 bytes.
    EXPECT_EQ(driver_.camera().bulkOutData().size(), bytes.size());
}

}  // namespace
}  // namespace driver_test
