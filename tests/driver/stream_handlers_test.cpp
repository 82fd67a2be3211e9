// The stream handlers as the stream class drives them: open, state changes, format changes, close.
#include <gtest/gtest.h>

#include "capture_driver.h"
#include "driver/cv_stream.h"
#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/handlers.h"
#include "driver/property_process.h"
#include "driver/sm.h"
#include "driver/still_device_contract.h"
#include "driver/usbdev.h"

namespace driver_test {
namespace {

// Each test starts with SRB_INITIALIZE_DEVICE only, with no SRB_INITIALIZATION_COMPLETE.
class StreamHandlers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(driver_.Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS); }
    CaptureDriver driver_;
};

TEST_F(StreamHandlers, OpenStateChangesAndCloseOfTheCaptureStream)
{
    // The interval is in 100 ns units, so 666666 is about 15 frames per second. The image size
    // 230400 is 320 x 240 x 3 bytes.
    ASSERT_EQ(driver_.Open(kQvgaRow, 666666), STATUS_SUCCESS);
    EXPECT_EQ(g_DeviceInUse, 1u);
    EXPECT_EQ(g_sm->streamState, static_cast<ULONG>(KSSTATE_STOP));
    EXPECT_EQ(g_devExt->aps->frameInterval, 666666u);
    EXPECT_EQ(g_devExt->aps->altInterval, kAltFrameInterval);
    EXPECT_EQ(g_devExt->propertyProcess->hwAttributes.imageSize, 230400u);
    EXPECT_EQ(g_devExt->usbdev->skipFrames, 0u) << "an open stream's reads deliver frames";
    EXPECT_NE(driver_.camera().alternateSetting(), 0) << "the streaming alternate is selected";

    // A change to the current state succeeds without reaching the USB device (a stop would
    // clear the dropped-frames mode).
    g_devExt->fbproc->droppedFramesMode = 1;
    // A set to the state the stream is already in returns before reaching the device, so
    // droppedFramesMode keeps the 1 set above.
    EXPECT_EQ(driver_.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(g_devExt->fbproc->droppedFramesMode, 1u);

    EXPECT_EQ(driver_.SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(g_devExt->aps->acquirePending, 1u);
    EXPECT_EQ(driver_.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    KSSTATE state = KSSTATE_STOP;
    // While paused, GetState still writes the state but returns STATUS_NO_DATA_DETECTED.
    EXPECT_EQ(driver_.GetState(&state), STATUS_NO_DATA_DETECTED) << "pause is reported with its own status";
    EXPECT_EQ(state, KSSTATE_PAUSE);
    EXPECT_EQ(driver_.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(driver_.GetState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_STOP);

    // The close releases the in-use flag and the streaming alternate setting. It sets skipFrames
    // back to 1 and writes 0 to both registry values.
    EXPECT_EQ(driver_.Close(), STATUS_SUCCESS);
    EXPECT_EQ(g_DeviceInUse, 0u);
    EXPECT_EQ(g_sm->streamState, kStreamStateNone);
    EXPECT_EQ(driver_.camera().alternateSetting(), 0) << "the bandwidth is given back";
    EXPECT_EQ(g_devExt->usbdev->skipFrames, 1u);
    EXPECT_EQ(ReadDriverValue(still_device::kVideoRunningValueName), std::optional<std::uint32_t>(0));
    EXPECT_EQ(ReadDriverValue(still_device::kSnapshotValueName), std::optional<std::uint32_t>(0));
    // The stream can be opened again.
    EXPECT_EQ(driver_.Open(kVgaRow), STATUS_SUCCESS);
    // 921600 is 640 x 480 x 3 bytes.
    EXPECT_EQ(g_devExt->propertyProcess->hwAttributes.imageSize, 921600u);
}

TEST_F(StreamHandlers, OpenWhileTheDeviceIsInUseIsRefusedAndChangesNothing)
{
    // The in-use flag alone makes the open fail. The frame interval and openIndex (-1, nothing
    // open) stay as they were.
    g_DeviceInUse = 1;  // as while the still-image client streams
    const ULONG interval = g_devExt->aps->frameInterval;
    EXPECT_EQ(driver_.Open(kQvgaRow, 1000000), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(g_devExt->aps->frameInterval, interval);
    EXPECT_EQ(g_devExt->cvstream->openIndex, -1);
    g_DeviceInUse = 0;
    EXPECT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
}

// CloseStream is called directly with no stream open. It still succeeds, clears the in-use flag
// and asks for the reads to be flushed.
TEST_F(StreamHandlers, CloseWithNothingOpenSucceedsAndFlushesTheReads)
{
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.Command = SRB_CLOSE_STREAM;
    g_DeviceInUse = 1;
    const ULONG result = CloseStream(&srb, g_sm);
    EXPECT_EQ(srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(result, SRB_RESULT_FLUSH_READS | SRB_RESULT_NEW_STATE | SRB_RESULT_DONE);
    EXPECT_EQ(g_DeviceInUse, 0u);
}

TEST_F(StreamHandlers, RefusedDataFormatIsReportedAndTheOpenFormatStays)
{
    ASSERT_EQ(driver_.Open(kQvgaRow), STATUS_SUCCESS);
    // The lambda builds a format from a table row's data range and video header, sends
    // SRB_SET_DATA_FORMAT on the open stream, waits up to 20 s and returns the status.
    auto change = [&](int row) {
        KS_DATAFORMAT_VIDEOINFOHEADER format{};
        format.DataFormat = StreamFormat[row].DataRange;
        format.DataFormat.FormatSize = sizeof(format);
        format.VideoInfoHeader = StreamFormat[row].VideoInfoHeader;
        auto request = driver_.port().NewStreamRequest(g_devExt->cvstream->streamObject, SRB_SET_DATA_FORMAT);
        request->srb.CommandData.OpenFormat = &format.DataFormat;
        driver_.port().Send(*request);
        EXPECT_TRUE(request->Wait(20s));
        return request->srb.Status;
    };
    // Row 2 is refused, and the open format and image size stay at 320 x 240.
    EXPECT_EQ(change(2), STATUS_NO_MATCH) << "160 x 120 is not offered to capture clients";
    EXPECT_EQ(g_devExt->cvstream->GetOpenStreamResolution(), 320);
    EXPECT_EQ(g_devExt->propertyProcess->hwAttributes.imageSize, 230400u);
    // A VGA change is accepted and updates the resolution, the image size and the frame interval.
    EXPECT_EQ(change(kVgaRow), STATUS_SUCCESS);
    EXPECT_EQ(g_devExt->cvstream->GetOpenStreamResolution(), 640);
    EXPECT_EQ(g_devExt->propertyProcess->hwAttributes.imageSize, 921600u);
    EXPECT_EQ(g_devExt->propertyProcess->hwAttributes.frameInterval, 550000u);
}

}  // namespace
}  // namespace driver_test
