// The still-image device reached as a user-mode client reaches it: the registry handshake, the
// library's order of requests, live frames processed and raw, and the refusals of bad requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "driver/aps.h"
#include "driver/device_extension.h"
#include "driver/globals.h"
#include "driver/io_irp.h"
#include "driver/sm.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "still_fixture.h"

namespace driver_test {
namespace {

// The contract's values as the library of the other side knows them: a changed number here
// breaks every client built before.
static_assert(still_ioctl::kOpenStream == 0x220000 && still_ioctl::kComBufferWrite == 0x220028 &&
              still_ioctl::kColorDefault == 0x220038 && still_ioctl::kGetFWVersion == 0x22003C);
static_assert(still_device::kOpenRequest == 58 && still_device::kConnectGone == 100);
static_assert(still_device::kColorDefaultBytes == 112 && still_device::kColourSettingBytes == 21 &&
              still_device::kCommandPacketBytes == 6);

using StillDevice = StillFixture;

TEST_F(StillDevice, RequestCreatesTheDeviceAndItGoesAfterItsClientClosed)
{
    EXPECT_FALSE(StillClient::DevicePresent());
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(RequestDevice());
    // For the record (the poll period is 50 ms): how long the request took to be served.
    RecordProperty(
        "create_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
    EXPECT_EQ(ReadDriverValue(still_device::kOpenRequestValueName), 0u);
    StillClient client;
    ASSERT_EQ(client.Open(), STATUS_SUCCESS);
    EXPECT_EQ(client.file()->FsContext, nullptr);
    // Open alone keeps it.
    ASSERT_TRUE(PollPasses(2));
    EXPECT_TRUE(StillClient::DevicePresent());
    ASSERT_EQ(client.Close(), STATUS_SUCCESS);
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([] { return !StillClient::DevicePresent(); }, kPollBound));
    RecordProperty(
        "delete_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count()));
    StillClient late;
    EXPECT_EQ(late.Open(), STATUS_OBJECT_NAME_NOT_FOUND);
}

// A program that starts right after another one ended asks while the old device is still there:
// it must get a device, not see its request taken and the old one deleted under it.
TEST_F(StillDevice, RequestRightAfterTheLastClientClosedGetsADevice)
{
    ASSERT_TRUE(RequestDevice());
    StillClient first;
    ASSERT_EQ(first.Open(), STATUS_SUCCESS);
    ASSERT_EQ(first.Close(), STATUS_SUCCESS);
    WriteDriverDword(still_device::kOpenRequestValueName, still_device::kOpenRequest);
    ASSERT_TRUE(WaitUntil([] { return ReadDriverValue(still_device::kOpenRequestValueName) == 0u; }, kPollBound));
    // Two more poll passes: a device deleted after the request was taken would be gone by now.
    ASSERT_TRUE(PollPasses(2));
    StillClient next;
    EXPECT_EQ(next.Open(), STATUS_SUCCESS);
    EXPECT_EQ(next.Close(), STATUS_SUCCESS);
}

// A new client's open that comes in while the poll is removing the last client's device: between
// the poll's first sight of the finished client and the removal (widened here by the poll's test
// hook), the open must either keep the device for its client or be refused; never succeed on a
// device that goes, which would leave the driver held by a client it can no longer hear from.
class StillDeviceRemoval : public StillFixture {
protected:
    // What the hook does on the poll thread, once: set by the test before the hook goes in.
    static inline std::function<void()> inWindow;
    static inline std::atomic<bool> taken{false};
    static inline std::atomic<bool> ran{false};

    static void Hook(USBDEV*)
    {
        if (taken.exchange(true)) return;
        inWindow();
        ran = true;
    }
    // The previous client comes and goes; `action` runs in the poll's window once.
    void FinishedClientThen(std::function<void()> action)
    {
        ASSERT_TRUE(RequestDevice());
        StillClient previous;
        ASSERT_EQ(previous.Open(), STATUS_SUCCESS);
        inWindow = std::move(action);
        taken = false;
        ran = false;
        g_devExt->usbdev->finishedClientHook = Hook;
        ASSERT_EQ(previous.Close(), STATUS_SUCCESS);
        ASSERT_TRUE(WaitUntil([] { return ran.load(); }, kPollBound));
    }
    void TearDown() override
    {
        if (g_devExt != nullptr && g_devExt->usbdev != nullptr) g_devExt->usbdev->finishedClientHook = nullptr;
    }
};

TEST_F(StillDeviceRemoval, OpenInThePollsWindowKeepsTheDevice)
{
    StillClient next;
    std::atomic<NTSTATUS> opened{STATUS_PENDING};
    FinishedClientThen([&] { opened = next.Open(); });
    ASSERT_EQ(opened.load(), STATUS_SUCCESS);
    // Two more poll passes: a device deleted under the open would be gone by now.
    ASSERT_TRUE(PollPasses(2));
    EXPECT_TRUE(StillClient::DevicePresent());
    EXPECT_EQ(next.Control(still_ioctl::kAE, Dword(0), 0).status, STATUS_SUCCESS);
    EXPECT_EQ(next.Close(), STATUS_SUCCESS);
    EXPECT_TRUE(WaitUntil([] { return !StillClient::DevicePresent(); }, kPollBound)) << "its own close removes it";
}

// A host looked the device up in the window and sends its open after the removal, when the next
// request has brought a new device: the open is refused as for a device that is gone, and the new
// device's client is not shut out by it.
TEST_F(StillDeviceRemoval, OpenOfTheRemovedDeviceIsRefused)
{
    StillClient stale;
    std::atomic<bool> looked{false};
    FinishedClientThen([&] { looked = stale.Look(); });
    ASSERT_TRUE(looked.load());
    ASSERT_TRUE(WaitUntil([] { return !StillClient::DevicePresent(); }, kPollBound));
    ASSERT_TRUE(RequestDevice());
    EXPECT_EQ(stale.Create(), STATUS_DELETE_PENDING);
    StillClient next;
    OpenInClientOrder(next, 0, 0);
    CloseInClientOrder(next);
}

// The stream class stops a device and starts it again while the driver stays loaded (a camera
// plugged in again, a driver host started again in one process): the stop marks the camera gone,
// and that mark must not outlive its device. Still-camera reads start no stream that would clear it.
TEST_F(StillDevice, DeviceStartedAgainReadsStoredPictures)
{
    ASSERT_EQ(driver_.Adapter(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(driver_.Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
    driver_.Adapter(SRB_INITIALIZATION_COMPLETE);
    StillClient client;
    OpenInClientOrder(client, 0, 0);
    SetMode(client, 1);
    const camera::StoredItem item = driver_.camera().storedItem(1);
    const StillResult fetch = Command(client, 0x1A, 1);
    ASSERT_EQ(fetch.status, STATUS_SUCCESS);
    const std::size_t size = fetch.data[1] | fetch.data[2] << 8 | fetch.data[3] << 16;
    ASSERT_EQ(size, item.bytes.size());
    // The first read of the picture, sent padded to 64 bytes: at most one transfer, the camera's own bytes.
    const std::size_t first = std::min<std::size_t>(size, kBulkBufferBytes);
    const StillResult read =
        client.Read(static_cast<ULONG>(std::min<std::size_t>((size + 63) / 64 * 64, kBulkBufferBytes)));
    ASSERT_EQ(read.status, STATUS_SUCCESS);
    ASSERT_GE(read.bytes, first);
    EXPECT_TRUE(
        std::equal(item.bytes.begin(), item.bytes.begin() + static_cast<std::ptrdiff_t>(first), read.data.begin()));
    CloseInClientOrder(client);
}

// The same with the device put to sleep before it stops (a host that stops its devices at a
// suspend, a camera unplugged while asleep): the new device starts awake, and the poll watches
// its snapshot button while it is idle.
TEST_F(StillDevice, DeviceStartedAgainAfterASleepWatchesTheSnapshotButton)
{
    ASSERT_EQ(driver_.Adapter(SRB_CHANGE_POWER_STATE, PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(driver_.Adapter(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(driver_.Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
    driver_.Adapter(SRB_INITIALIZATION_COMPLETE);
    EXPECT_EQ(g_Power_Sleep_Status.load(), 0u);
    driver_.camera().pressSnapshot();
    EXPECT_TRUE(WaitUntil([] { return ReadDriverValue(still_device::kSnapshotValueName) == 1u; }, kPollBound));
}

TEST_F(StillDevice, RequestWhileVideoStreamsIsConsumedWithoutADevice)
{
    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    driver_.Start();
    WriteDriverDword(still_device::kOpenRequestValueName, still_device::kOpenRequest);
    EXPECT_TRUE(WaitUntil([] { return ReadDriverValue(still_device::kOpenRequestValueName) == 0u; }, kPollBound));
    ASSERT_TRUE(PollPasses(2));
    EXPECT_FALSE(StillClient::DevicePresent());
    EXPECT_EQ(driver_.Close(), STATUS_SUCCESS);
}

// Live frames through the still device, in the library's order, at both sizes, processed by the
// driver (whole image) and raw (the frame as the camera sent it and the quality trailer).
struct LiveCase {
    std::uint32_t resolution;
    std::uint32_t appProcesses;
};

class StillLive : public StillFixture, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(StillLive, FramesArriveInTheClientOrder)
{
    const LiveCase c = GetParam();
    StillClient client;
    OpenInClientOrder(client, c.resolution, c.appProcesses);
    SetMode(client, 0);
    const ULONG imageBytes = StreamFormat[c.resolution].VideoInfoHeader.bmiHeader.biSizeImage;
    int delivered = 0;
    for (int i = 0; i < 8; ++i) {
        const StillResult read = client.Read(imageBytes);
        ASSERT_EQ(read.status, STATUS_SUCCESS);
        if (read.bytes == 0) continue;
        ++delivered;
        if (c.appProcesses == 0) {
            EXPECT_EQ(read.bytes, imageBytes);
            // The pipeline wrote the image (the buffer came filled with 0xEE).
            EXPECT_LT(std::count(read.data.begin(), read.data.end(), 0xEE), static_cast<long>(imageBytes / 2));
            continue;
        }
        // Raw: 6 header bytes, the data, the closing 6 header bytes (they carry the frame's
        // number), then the trailer.
        ASSERT_GE(read.bytes, 12 + kTrailerBytes);
        camera::SentFrame sent;
        ASSERT_TRUE(driver_.camera().sentFrame(read.data[read.bytes - kTrailerBytes - 6], sent));
        EXPECT_EQ(read.bytes, 6 + sent.bytes + 6 + kTrailerBytes);
        const unsigned q = read.data[read.bytes - 2] * 255u + read.data[read.bytes - 1];
        EXPECT_LT(read.data[read.bytes - 1], 255) << "base-255 trailer";
        EXPECT_GT(q, 0u);
        EXPECT_LE(q, 1023u) << "the average packet length";
    }
    EXPECT_GE(delivered, 4);
    CloseInClientOrder(client);
}

INSTANTIATE_TEST_SUITE_P(SizesAndProcessing, StillLive,
                         ::testing::Values(LiveCase{0, 0}, LiveCase{1, 0}, LiveCase{0, 1}, LiveCase{1, 1}));

TEST(StillTrailer, QualityIsWrittenBase255ForRawAndBase256ForProcessed)
{
    struct Case {
        ULONG q;
        APS::Trailer trailer;
        std::uint8_t first, second;
    } cases[] = {
        {0, APS::Trailer::kBase255, 0, 0},         {254, APS::Trailer::kBase255, 0, 254},
        {255, APS::Trailer::kBase255, 1, 0},       {1000, APS::Trailer::kBase255, 3, 235},
        {1000, APS::Trailer::kBase256, 3, 232},    {255, APS::Trailer::kBase256, 0, 255},
        {65535, APS::Trailer::kBase256, 255, 255},
    };
    for (const Case& c : cases) {
        UCHAR out[2] = {0xAA, 0xAA};
        APS::AppendTrailer(out, c.q, c.trailer);
        EXPECT_EQ(out[0], c.first) << c.q;
        EXPECT_EQ(out[1], c.second) << c.q;
    }
}

}  // namespace
}  // namespace driver_test
