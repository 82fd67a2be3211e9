// The frame reader: capture reads served from frames fed through the video pool of the test double.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "camera/frame_codec.h"
#include "camera/wire_format.h"
#include "driver/aps.h"
#include "driver/cv_stream.h"
#include "driver/fbproc.h"
#include "driver/property_process.h"
#include "driver/stream_formats.h"
#include "imagelib/shell.h"
#include "stream_bytes.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

using kernel::UsbIsoPacket;
using kernel::UsbResult;
using kernel::UsbTransfer;

constexpr ULONG kQvgaBytes = 320 * 240 * 3;
constexpr std::uint8_t kGrey = 90;
constexpr LONGLONG kInterval = 600000;

// One QVGA frame the camera could have sent: a uniform grey mosaic in mode 9, and the header
// that follows it (carrying its sums and the frame-full flag).
struct CameraFrame {
    Bytes data;
    std::array<std::uint8_t, 6> header(std::uint8_t sequence) const
    {
        const std::uint32_t sum = 320u * 240u * kGrey;  // cells of the full readout, luminance per cell
        return camera::buildHeader(sequence, camera::header_flag::kFrameFull, sum / 4, sum);
    }
};

CameraFrame GreyFrame()
{
    camera::Mosaic mosaic(320, 240);
    std::fill(mosaic.samples.begin(), mosaic.samples.end(), kGrey);
    camera::CodedFrame coded;
    EXPECT_TRUE(camera::encodeFrame(mosaic, true, camera::imageLibraryEncoder(), coded));
    return {coded.data};
}

class FrameReader : public ::testing::Test {
protected:
    FrameReader()
    {
        LoadCamera(device_);
        dut_ = std::make_unique<DeviceUnderTest>(device_);
    }
    void SetUp() override
    {
        dut_->PrepareRun();
        ASSERT_EQ(dut_->pools().StartIoIrps(), STATUS_PENDING);
        usb().resetParameter();
        usb().runDoneThisOpen = 1;  // as after the first run: a restart does not program the camera again
        // The open stream is the 320 x 240 format.
        format_.DataFormat = StreamFormat[1].DataRange;
        format_.DataFormat.FormatSize = sizeof(format_);
        format_.VideoInfoHeader = StreamFormat[1].VideoInfoHeader;
        object_.StreamNumber = 0;
        HW_STREAM_REQUEST_BLOCK open{};
        open.StreamObject = &object_;
        open.CommandData.OpenFormat = &format_.DataFormat;
        ASSERT_EQ(dut_->ext().cvstream->OpenStream(&open), STATUS_SUCCESS);
        aps().NewVideoFormat(0);
        aps().frameInterval = kInterval;
        CShell* shell = dut_->ext().fbproc->GetShell();
        ASSERT_NE(shell, nullptr);
        ASSERT_TRUE(shell->SetCompressMode(9));
        ASSERT_EQ(shell->SetVideoFormat(kFormatQvga), 1);
        image_.assign(kQvgaBytes, 0xAB);
        // The camera control's one-time black-level scan takes the first frame it sees; the
        // buffer is left as it was.
        PublishGrey();
        Result scan = Read();
        EXPECT_EQ(scan.capture.header.DataUsed, 0u);
        ASSERT_FALSE(dut_->ext().fbproc->GetControl()->GetIsDacScanProcess());
        ASSERT_TRUE(ImageUntouched());
        // As a run does: the next frame is the first after a start.
        aps().framesDelivered = 0;
        usb().restartNumbering = 1;
    }
    void TearDown() override
    {
        StopFeeder();
        WriteShared(dut_->pools().videoState, kPoolStopped);
        device_.abortEndpoint(kVideoEndpoint);
        kernel::WaitForDispatchIdle();
    }

    USBDEV& usb() { return dut_->usb(); }
    APS& aps() { return *dut_->ext().aps; }

    // Completes the next video transfer with these bytes cut into full packets.
    void Feed(const Bytes& bytes)
    {
        const std::size_t packet = 1023;
        ASSERT_TRUE(device_.CompleteNext(kVideoEndpoint, [&](UsbTransfer& t) {
            t.result = UsbResult::Ok;
            t.actualLength = 0;
            std::size_t from = 0;
            for (UsbIsoPacket& p : t.packets) {
                p.result = UsbResult::Ok;
                const std::size_t n = std::min({packet, static_cast<std::size_t>(p.length), bytes.size() - from});
                if (n > 0) std::memcpy(t.buffer + p.offset, bytes.data() + from, n);
                p.actualLength = static_cast<std::uint32_t>(n);
                t.actualLength += p.actualLength;
                from += n;
            }
            EXPECT_EQ(from, bytes.size()) << "one transfer holds the bytes";
        }));
        kernel::WaitForDispatchIdle();
        kernel::WaitForDispatchIdle();
    }
    // Sends a marker, a header and `data`: the frame before it is published.
    void Send(const Bytes& data, const std::array<std::uint8_t, 6>& header)
    {
        Bytes bytes;
        // Reserved up front: at -O3, GCC 12 warns falsely about inserting into an empty vector.
        bytes.reserve(16 + header.size() + data.size());
        AppendMarker(bytes);
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        Feed(bytes);
    }
    void SendNext(const Bytes& data)
    {
        Send(data, grey_.header(sequence_));
        ++sequence_;
    }
    // Publishes one grey frame (and starts the next one).
    void PublishGrey()
    {
        // The first marker only opens a frame: one more closes it.
        if (sequence_ == 0) SendNext(grey_.data);
        SendNext(grey_.data);
    }
    // Keeps sending frames from another thread, as the camera would: `bad` frames of data no
    // decoder accepts, then grey ones.
    void StartFeeder(int bad, std::optional<Bytes> good = std::nullopt)
    {
        feeding_ = true;
        feeder_ = std::thread([this, bad, good] {
            for (int i = 0; feeding_; ++i) {
                // Each frame waits (a while) for the reader, so that it sees every one.
                for (int wait = 0; wait < 200 && FrameReady(); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                SendNext(i < bad ? kBadData : good.value_or(grey_.data));
            }
        });
    }
    // A decoded grey frame, with a bad frame already begun behind it.
    void ReadGreyBeforeBadFrames()
    {
        PublishGrey();
        Read();  // the first frame after the start is not decoded
        SendNext(kBadData);
        Read();
        ASSERT_EQ(aps().decodeErrors, 0u);
    }
    void StopFeeder()
    {
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
    }
    bool FrameReady()
    {
        for (int i = 0; i < usb().slotCount; ++i) {
            if (std::atomic_ref<LONG>(usb().slots[i].state).load() == kSlotReady) return true;
        }
        return false;
    }
    // The newest ready frame gets this time stamp.
    void StampReadyFrame(LONGLONG time)
    {
        for (int i = 0; i < usb().slotCount; ++i) {
            if (usb().slots[i].state == kSlotReady) usb().slots[i].time = time;
        }
    }

    struct Result {
        CaptureHeader capture{};
        HW_STREAM_REQUEST_BLOCK srb{};
    };
    Result Read()
    {
        Result r;
        r.capture.header.Size = sizeof(CaptureHeader);
        r.capture.header.FrameExtent = kQvgaBytes;
        r.capture.header.Data = image_.data();
        r.srb.Command = SRB_READ_DATA;
        r.srb.CommandData.DataBufferArray = &r.capture.header;
        r.srb.NumberOfBuffers = 1;
        EXPECT_EQ(aps().ReadData(&r.srb), STATUS_SUCCESS);
        return r;
    }
    bool ImageUntouched() const
    {
        return std::all_of(image_.begin(), image_.end(), [](std::uint8_t b) { return b == 0xAB; });
    }

    const Bytes kBadData = Bytes(4000, 0xEE);
    const CameraFrame grey_ = GreyFrame();
    kernel::testing::FakeUsbDevice device_;
    std::unique_ptr<DeviceUnderTest> dut_;
    KS_DATAFORMAT_VIDEOINFOHEADER format_{};
    HW_STREAM_OBJECT object_{};
    std::vector<std::uint8_t> image_;
    std::uint8_t sequence_ = 0;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
};

TEST_F(FrameReader, FirstFrameAfterAStartIsReturnedFullSizeUndecodedThenFramesAreDecoded)
{
    PublishGrey();
    Result first = Read();
    EXPECT_EQ(first.capture.header.DataUsed, kQvgaBytes);
    EXPECT_EQ(first.srb.ActualBytesTransferred, kQvgaBytes);
    EXPECT_TRUE(ImageUntouched()) << "the first frame is copied, not decoded";
    EXPECT_EQ(first.capture.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);

    PublishGrey();
    Result second = Read();
    EXPECT_EQ(second.capture.header.DataUsed, kQvgaBytes);
    EXPECT_FALSE(ImageUntouched());
    // A uniform grey scene comes out as an even grey picture.
    long sum = 0;
    for (std::uint8_t b : image_) sum += b;
    const double mean = static_cast<double>(sum) / image_.size();
    EXPECT_GT(mean, 20.0);
    EXPECT_LT(mean, 235.0);
    EXPECT_EQ(aps().decodeErrors, 0u);
    EXPECT_EQ(aps().framesDelivered, 2u);
    EXPECT_EQ(dut_->ext().fbproc->frameProcessed, 1u);
}

TEST_F(FrameReader, ShortFrameIsReturnedFullSizeUnprocessedWithItsQualityTrailer)
{
    PublishGrey();
    Read();  // the first frame after the start
    // A frame of 100 bytes: 6 header bytes, 88 data bytes, the next header.
    SendNext(Bytes(88, 0x5A));
    SendNext(grey_.data);
    ULONG q = 0;
    for (int i = 0; i < usb().slotCount; ++i) {
        if (usb().slots[i].state == kSlotReady) q = usb().slots[i].quality;
    }
    ASSERT_GT(q, 255u) << "a quality value that shows both trailer bytes";
    Result r = Read();
    EXPECT_EQ(r.capture.header.DataUsed, kQvgaBytes);
    EXPECT_TRUE(ImageUntouched());
    // The reader's trailer carries the frame's quality value q as q / 255 and q mod 255.
    const UCHAR* work = dut_->ext().fbproc->processBuffer;
    EXPECT_EQ(work[100], q / 255);
    EXPECT_EQ(work[101], q % 255);
}

TEST_F(FrameReader, ReadWithoutAFrameReturnsEmptyWithADiscontinuity)
{
    WriteShared(dut_->pools().videoState, kPoolStopped);  // a stopped pool ends the wait at once
    Result r = Read();
    EXPECT_EQ(r.capture.header.DataUsed, 0u);
    EXPECT_EQ(r.srb.ActualBytesTransferred, 0u);
    EXPECT_NE(r.capture.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    EXPECT_TRUE(ImageUntouched());
}

TEST_F(FrameReader, ReadOnAGivenUpDeviceFailsAtOnce)
{
    PublishGrey();
    dut_->ext().SetFailure(1);
    Result r;
    r.capture.header.Size = sizeof(CaptureHeader);
    r.capture.header.FrameExtent = kQvgaBytes;
    r.capture.header.Data = image_.data();
    r.srb.CommandData.DataBufferArray = &r.capture.header;
    r.srb.NumberOfBuffers = 1;
    EXPECT_EQ(aps().ReadData(&r.srb), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(r.capture.header.DataUsed, 0u);
    EXPECT_NE(r.capture.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    EXPECT_TRUE(ImageUntouched());
    dut_->ext().SetFailure(0);
}

TEST_F(FrameReader, BufferOfTheWrongSizeIsReturnedEmptyAndTheFrameGoesBackToTheRing)
{
    PublishGrey();
    Result r;
    r.capture.header.Size = sizeof(CaptureHeader);
    r.capture.header.FrameExtent = kQvgaBytes - 3;
    r.capture.header.Data = image_.data();
    r.srb.CommandData.DataBufferArray = &r.capture.header;
    r.srb.NumberOfBuffers = 1;
    aps().ReadData(&r.srb);
    EXPECT_EQ(r.capture.header.DataUsed, 0u);
    EXPECT_TRUE(ImageUntouched());
    for (int i = 0; i < usb().slotCount; ++i) EXPECT_NE(usb().slots[i].state, kSlotTaken) << "slot " << i;
}

// After a format change the camera was not programmed for, the pipeline is set for another
// size: the frame is not decoded into the client's buffer.
TEST_F(FrameReader, PipelineSetForAnotherSizeWritesNothing)
{
    PublishGrey();
    Read();
    ASSERT_EQ(dut_->ext().fbproc->GetShell()->SetVideoFormat(kFormatVga), 1);
    PublishGrey();
    Result r = Read();
    EXPECT_EQ(r.capture.header.DataUsed, 0u);
    EXPECT_NE(r.capture.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    EXPECT_TRUE(ImageUntouched());
}

// Picture numbers count frame intervals from the first frame after a start; frames 3 intervals
// apart count 2 drops; a read without a frame does not advance the number.
TEST_F(FrameReader, PictureNumbersAndDropCountsFollowTheFrameTimes)
{
    const LONGLONG start = 5000000;
    struct Step {
        LONGLONG offset;  // intervals after the start; -1: no frame
        LONGLONG picture, drops;
    };
    const Step steps[] = {{0, 1, 0}, {1, 2, 0}, {4, 5, 2}, {-1, 5, 2}, {5, 6, 2}, {9, 10, 5}};
    for (const Step& step : steps) {
        if (step.offset >= 0) {
            PublishGrey();
            StampReadyFrame(start + step.offset * kInterval + kInterval / 3);
        } else {
            WriteShared(dut_->pools().videoState, kPoolStopped);
        }
        Result r = Read();
        WriteShared(dut_->pools().videoState, kPoolRunning);
        EXPECT_EQ(r.capture.frameInfo.PictureNumber, step.picture) << "offset " << step.offset;
        EXPECT_EQ(r.capture.frameInfo.DropCount, step.drops) << "offset " << step.offset;
        EXPECT_EQ(r.capture.frameInfo.ExtendedHeaderSize, sizeof(KS_FRAME_INFO));
    }
    EXPECT_EQ(usb().dropTotal, 5);
}

TEST_F(FrameReader, ThirtyOneDecodeErrorsInARowGiveAnEmptyBufferAndTheNextReadSwitchesToBulkVideo)
{
    ReadGreyBeforeBadFrames();
    StartFeeder(1000);
    Result r = Read();
    StopFeeder();
    EXPECT_EQ(aps().decodeErrors, 31u) << "30 retries with fresh frames, then the 31st error";
    EXPECT_EQ(r.capture.header.DataUsed, 0u);
    EXPECT_EQ(r.srb.ActualBytesTransferred, 0u);
    EXPECT_NE(r.capture.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
    ASSERT_EQ(usb().isoVideo, 1u);

    Result next = Read();
    EXPECT_EQ(usb().isoVideo, 0u) << "video moved to the bulk pipe";
    EXPECT_EQ(next.capture.header.DataUsed, 0u);
    EXPECT_EQ(next.srb.TimeoutCounter, 0u);
}

TEST_F(FrameReader, FewerThanThirtyOneDecodeErrorsAreRetriedWithFreshFrames)
{
    ReadGreyBeforeBadFrames();
    std::fill(image_.begin(), image_.end(), 0xAB);
    const ULONG delivered = aps().framesDelivered;
    // Eleven bad frames in all, then good ones: the same read ends with a decoded picture.
    StartFeeder(10);
    Result r = Read();
    StopFeeder();
    EXPECT_EQ(aps().framesDelivered - delivered, 12u) << "eleven bad frames retried, the twelfth decoded";
    EXPECT_EQ(r.capture.header.DataUsed, kQvgaBytes);
    EXPECT_EQ(aps().decodeErrors, 0u);
    EXPECT_FALSE(ImageUntouched());
    EXPECT_EQ(r.capture.header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
}

// With the dropped-frames mode on and the flag off, completions are at least one frame
// interval less 3 ms apart; with the flag on, frames come as fast as they are there.
TEST_F(FrameReader, DroppedFramesModePacesCompletions)
{
    StartFeeder(0, Bytes(50, 0x5A));  // short frames: no decoding time
    FBPROC& fbproc = *dut_->ext().fbproc;
    fbproc.droppedFramesMode = 1;
    aps().frameInterval = 400000;  // 40 ms
    auto spacing = [&](ULONG flag) {
        aps().droppedFramesFlag = flag;
        Read();
        LONGLONG shortest = 1LL << 62;
        LONGLONG previous = aps().lastCompletion;
        for (int i = 0; i < 6; ++i) {
            Read();
            shortest = std::min(shortest, aps().lastCompletion - previous);
            previous = aps().lastCompletion;
        }
        return shortest;
    };
    EXPECT_GE(spacing(0), 400000 - kPacingSlack);
    EXPECT_LT(spacing(1), 400000 - kPacingSlack) << "no pacing for a client that asked for dropped frames";
    StopFeeder();
}

}  // namespace
}  // namespace driver_test
