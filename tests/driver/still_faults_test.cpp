// The still-image device under stress: a second client, the refusals of the failure table, the
// snapshot button, a speed-mode change, an unplug during a read and during a command, and an
// uninitialize during a read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/io_irp.h"
#include "driver/port_contract.h"
#include "driver/sm.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"
#include "still_fixture.h"

namespace driver_test {
namespace {

using StillFaults = StillFixture;

// Read length for a processed image: the image size that the stream format table gives for the
// row, so a whole processed frame fits in one read.
ULONG ImageBytes(int row)
{
    return StreamFormat[row].VideoInfoHeader.bmiHeader.biSizeImage;
}

// The first client holds the device with an open stream at row 1 in still-camera mode. The second
// client's create is refused, and the packets it sends on its own file object are denied, yet its
// close still succeeds. Afterwards the first client's command still gets the answer its mode
// gives.
TEST_F(StillFaults, SecondClientIsRefusedAndCannotDisturbTheFirst)
{
    StillClient first, second;
    OpenInClientOrder(first, 1, 0);
    SetMode(first, 1);
    // Open() is Look() then Create(), so this checks the create packet; the look-up itself finds
    // the device the first client holds.
    EXPECT_EQ(second.Open(), STATUS_SHARING_VIOLATION);
    EXPECT_EQ(Command(second, 0x18).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(second.Read(64).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(second.Control(still_ioctl::kCloseStream, {}, 0).status, STATUS_ACCESS_DENIED);
    // A close on a file object the driver never accepted still completes successfully.
    EXPECT_EQ(second.Close(), STATUS_SUCCESS);
    // The first client's stream and camera mode are untouched, and the device stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(StillClient::DevicePresent());
    const StillResult count = Command(first, 0x18);
    ASSERT_EQ(count.status, STATUS_SUCCESS);
    EXPECT_EQ(count.data[0], 0x98);
    CloseInClientOrder(first);
    EXPECT_TRUE(WaitUntil([] { return !StillClient::DevicePresent(); }, kPollBound));
}

// Unlisted codes are refused without returning bytes. Open-stream accepts only indexes 0 to 2, and
// only once per close-stream. Command packets and controller requests are checked for their
// lengths.
TEST_F(StillFaults, RequestsOutsideTheirStatesAndUnlistedCodesAreRefused)
{
    StillClient client;
    OpenInClientOrder(client, 1, 0);
    // Each code gets 4 input bytes and asks for 4 output bytes, so a refusal cannot come from a
    // short buffer.
    for (ULONG code : {0x220040u, 0x220002u, 0x210000u, 0x22FFFCu}) {
        const StillResult result = client.Control(code, {0, 0, 0, 0}, 4);
        EXPECT_EQ(result.status, STATUS_INVALID_PARAMETER) << std::hex << code;
        EXPECT_EQ(result.bytes, 0u);
    }
    // An index above 2 changes nothing; an empty input selects 640 x 480.
    ASSERT_EQ(client.Control(still_ioctl::kCloseStream, {}, 0).status, STATUS_SUCCESS);
    // The index stays 1, the value OpenInClientOrder(client, 1, 0) set, because the refused
    // request leaves it alone.
    EXPECT_EQ(client.Control(still_ioctl::kOpenStream, Dword(3), 0).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(g_sid->resolutionIndex.load(), 1);
    // An empty input selects index 0.
    EXPECT_EQ(client.Control(still_ioctl::kOpenStream, {}, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(g_sid->resolutionIndex.load(), 0);
    // Open-stream is allowed only once per close-stream.
    EXPECT_EQ(client.Control(still_ioctl::kOpenStream, {}, 0).status, STATUS_UNSUCCESSFUL);
    // A command packet must be 6 bytes.
    EXPECT_EQ(client.Control(still_ioctl::kComBufferWrite, {0x18, 0, 0, 0, 0}, 6).status, STATUS_INVALID_PARAMETER);
    // A controller request whose data would run past the buffer.
    EXPECT_EQ(client.Control(still_ioctl::kAsicCommand, {0, 8, 0x10}, 4).status, STATUS_INVALID_PARAMETER);
    CloseInClientOrder(client);
}

// Each row sets one driver flag and checks that a read, a write and a control are each refused
// with STATUS_UNSUCCESSFUL. It then puts the old value back, so the next row starts from the
// driver's own state.
TEST_F(StillFaults, FailureTableRowsRefuseWithoutQueuing)
{
    StillClient client, other;
    OpenInClientOrder(client, 1, 0);
    ULONG_PTR written = 0;
    struct Case {
        ULONG* flag;
        ULONG value;
        const char* name;
    } cases[] = {{&g_sm->removalPending, 1, "removal pending"},
                 {&g_StopStiCommand, 1, "uninitialize under way"},
                 {&g_state, kStateNoDevice, "device uninitialized"}};
    for (const Case& c : cases) {
        // The flags are shared with the driver's threads, so they are swapped atomically. exchange
        // returns the old value, and the restore below needs it.
        const ULONG before = std::atomic_ref<ULONG>(*c.flag).exchange(c.value);
        EXPECT_EQ(client.Read(64).status, STATUS_UNSUCCESSFUL) << c.name;
        EXPECT_EQ(client.Write({1, 2, 3}, &written), STATUS_UNSUCCESSFUL) << c.name;
        EXPECT_EQ(client.Control(still_ioctl::kCloseStream, {}, 0).status, STATUS_UNSUCCESSFUL) << c.name;
        // Only while an uninitialize is under way does a new create get STATUS_DELETE_PENDING.
        if (c.flag == &g_StopStiCommand) {
            EXPECT_EQ(other.Open(), STATUS_DELETE_PENDING);
        }
        std::atomic_ref<ULONG>(*c.flag).store(before);
    }
    // Nothing was queued: the stream is still open and closes normally.
    CloseInClientOrder(client);
}

// With a capture stream open, the device still appears on request. Its create is answered with
// failure, yet the device records itself as opened, and the capture stream still closes normally.
TEST_F(StillFaults, CreateWhileACaptureStreamIsOpenFailsInTheWorkerYetCountsAsOpened)
{
    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    ASSERT_TRUE(RequestDevice());
    StillClient client;
    EXPECT_EQ(client.Open(), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(g_sid->IsOpened());
    EXPECT_EQ(driver_.Close(), STATUS_SUCCESS);
}

TEST_F(StillFaults, SnapshotWhileIdleIsReportedThroughTheRegistry)
{
    // No still device exists, so the snapshot is reported only through the registry values the
    // poll writes.
    ASSERT_FALSE(StillClient::DevicePresent());
    driver_.camera().pressSnapshot();
    // The poll writes the two values one after the other: wait for both.
    EXPECT_TRUE(WaitUntil(
        [] {
            return ReadDriverValue(still_device::kSnapshotValueName) == 1u &&
                   ReadDriverValue(still_device::kVideoRunningValueName) == 1u;
        },
        kPollBound));
}

// Before the press: of up to 10 reads, three full images must have bit 0 clear. After the press:
// within 40 reads an image must show bit 0 set, and the image after it must have the bit clear
// again.
TEST_F(StillFaults, SnapshotWhileStreamingSetsBitZeroOfTheNextProcessedImageOnce)
{
    StillClient client;
    OpenInClientOrder(client, 1, 0);
    SetMode(client, 0);
    int clear = 0;
    for (int i = 0; i < 10 && clear < 3; ++i) {
        const StillResult read = client.Read(ImageBytes(kQvgaRow));
        ASSERT_EQ(read.status, STATUS_SUCCESS);
        // Short reads are skipped, and so are reads made before the pipeline has counted two
        // delivered frames. Only full images after that show the bit.
        if (read.bytes != ImageBytes(kQvgaRow) || g_devExt->aps->framesDelivered < 2) continue;
        EXPECT_EQ(read.data[0] & 1, 0);
        ++clear;
    }
    driver_.camera().pressSnapshot();
    int pressedAt = -1;
    for (int i = 0; i < 40 && pressedAt < 0; ++i) {
        const StillResult read = client.Read(ImageBytes(kQvgaRow));
        ASSERT_EQ(read.status, STATUS_SUCCESS);
        if (read.bytes == ImageBytes(kQvgaRow) && (read.data[0] & 1)) pressedAt = i;
    }
    ASSERT_GE(pressedAt, 0) << "the press never showed";
    const StillResult next = client.Read(ImageBytes(kQvgaRow));
    ASSERT_EQ(next.bytes, ImageBytes(kQvgaRow));
    EXPECT_EQ(next.data[0] & 1, 0) << "a press is reported once";
    CloseInClientOrder(client);
}

// Setting the speed mode while nothing streams leaves the stored value at 1. While streaming, the
// value is kept, the video pool returns to running, and frames keep coming.
TEST_F(StillFaults, SpeedModeRestartsAStreamingChannelAndIsNotKeptOtherwise)
{
    LONG value = 0;
    EXPECT_EQ(driver_.Property(SRB_SET_DEVICE_PROPERTY, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_SPEEDMODE, &value),
              STATUS_SUCCESS);
    value = -1;
    ASSERT_EQ(driver_.Property(SRB_GET_DEVICE_PROPERTY, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_SPEEDMODE, &value),
              STATUS_SUCCESS);
    EXPECT_EQ(value, 1) << "not streaming: not stored";

    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    driver_.Start();
    int delivered = 0;
    // A read counts as a frame when DataUsed is non-zero; the bool adds 1.
    for (int i = 0; i < 10 && delivered < 2; ++i) delivered += driver_.Read().capture.header.DataUsed != 0;
    ASSERT_EQ(delivered, 2);
    const std::uint64_t before = driver_.camera().framesSent();
    value = 0;
    ASSERT_EQ(driver_.Property(SRB_SET_DEVICE_PROPERTY, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_SPEEDMODE, &value),
              STATUS_SUCCESS);
    value = -1;
    driver_.Property(SRB_GET_DEVICE_PROPERTY, PROPSETID_CUSTOM, KSPROPERTY_CUSTOM_SPEEDMODE, &value);
    EXPECT_EQ(value, 0);
    // After the restart the transfer pool must be back in the running state, not left stopped.
    EXPECT_EQ(ReadShared(g_devExt->usbdev->ioIrp->videoState), kPoolRunning);
    delivered = 0;
    for (int i = 0; i < 20 && delivered < 3; ++i) delivered += driver_.Read().capture.header.DataUsed != 0;
    EXPECT_EQ(delivered, 3) << "frames keep coming after the restart";
    // The camera must have sent frames after the change, so the frames counted above are not ones
    // left over from before it.
    EXPECT_GT(driver_.camera().framesSent(), before);
    EXPECT_EQ(driver_.Close(), STATUS_SUCCESS);
}

// In still-camera mode with no command issued, the read's transfer waits for data that never
// comes. The 200 ms sleep lets the read get under way before the unplug.
TEST_F(StillFaults, UnplugDuringAStillReadReportsTheCameraGone)
{
    StillClient client;
    OpenInClientOrder(client, 0, 0);
    SetMode(client, 1);
    // Nothing was asked for: the read's transfer waits for data that never comes.
    StillResult read;
    std::thread reader([&] { read = client.Read(4096); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    driver_.camera().unplug();
    reader.join();
    EXPECT_EQ(read.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(read.bytes, 0u);
    // Once the driver has handled the loss, reads say so at once.
    ASSERT_TRUE(WaitUntil([] { return std::atomic_ref<ULONG>(g_HWError).load() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(client.Read(4096).status, STATUS_DEVICE_NOT_CONNECTED);
    // A close succeeds even with the camera gone.
    EXPECT_EQ(client.Close(), STATUS_SUCCESS);
}

// setStuckBusy keeps the command waiting on the interpreter, so the unplug arrives while the
// command is still outstanding.
TEST_F(StillFaults, UnplugDuringAStillCameraCommandReportsTheCameraGone)
{
    StillClient client;
    OpenInClientOrder(client, 0, 0);
    SetMode(client, 1);
    // The interpreter stays busy: the command waits for it until the camera goes.
    driver_.camera().setStuckBusy(true);
    StillResult answer;
    std::thread sender([&] { answer = Command(client, 0x18); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    driver_.camera().unplug();
    sender.join();
    EXPECT_EQ(answer.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(answer.bytes, 0u);
    EXPECT_EQ(client.Close(), STATUS_SUCCESS);
}

// An uninitialize from the host ends a pending still read. It finishes only after the client
// closes its handle, and then the driver is gone.
TEST_F(StillFaults, UninitializeDuringAStillReadEndsBoth)
{
    StillClient client;
    OpenInClientOrder(client, 0, 0);
    SetMode(client, 1);
    StillResult read;
    std::thread reader([&] { read = client.Read(4096); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    NTSTATUS uninitialized = STATUS_PENDING;
    std::thread host([&] { uninitialized = driver_.Adapter(SRB_UNINITIALIZE_DEVICE); });
    reader.join();
    // Any completion status is accepted except the client's own timeout: the driver must complete
    // the read within StillClient::kLimit.
    EXPECT_NE(read.status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(read.bytes, 0u);
    // The client closes its handle while the driver waits for it.
    EXPECT_EQ(client.Close(), STATUS_SUCCESS);
    // The join comes after the close because the uninitialize waits for the handle.
    host.join();
    EXPECT_EQ(uninitialized, STATUS_SUCCESS);
    // g_sm is reset once the uninitialize has finished.
    EXPECT_EQ(g_sm, nullptr) << "the driver unloaded";
}

}  // namespace
}  // namespace driver_test
