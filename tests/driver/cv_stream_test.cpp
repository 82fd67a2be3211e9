// The video stream object: stream information, data intersection, format checks, open/close, state and clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/adapter.h"
#include "driver/cv_stream.h"
#include "driver/property_sets.h"
#include "driver/stream_formats.h"
#include "kernel/pool.h"

namespace driver_test {
namespace {

// A data format as a capture application proposes it: the data format header and the video-info header.
KS_DATAFORMAT_VIDEOINFOHEADER FormatOfRow(int row)
{
    // FormatSize is set to the whole record, so the format is long enough to hold its video-info
    // header.
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = StreamFormat[row].DataRange;
    format.DataFormat.FormatSize = sizeof(format);
    format.VideoInfoHeader = StreamFormat[row].VideoInfoHeader;
    return format;
}

// Each test gets a fresh CCVStream built with a null argument; teardown checks that the pool's
// outstanding allocation count is back where it started, so an open stream's format copy must be
// freed.
class CvStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The allocation count before the stream exists, compared in TearDown.
        pool_ = kernel::PoolOutstandingAllocations();
        stream_.reset(new CCVStream(nullptr));
    }
    void TearDown() override
    {
        stream_.reset();
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), pool_) << "the stream and its format copy are freed";
    }

    // A request pointing at object_ and the given format; the format must outlive the call that
    // uses the request.
    HW_STREAM_REQUEST_BLOCK FormatRequest(KS_DATAFORMAT_VIDEOINFOHEADER* format)
    {
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.StreamObject = &object_;
        srb.CommandData.OpenFormat = &format->DataFormat;
        return srb;
    }
    NTSTATUS Open(int row)
    {
        KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOfRow(row);
        HW_STREAM_REQUEST_BLOCK srb = FormatRequest(&format);
        return stream_->OpenStream(&srb);
    }
    NTSTATUS Intersect(const KS_DATARANGE_VIDEO& range, void* buffer, ULONG size, ULONG streamNumber = 0,
                       ULONG* written = nullptr)
    {
        // Intersection works on a copy, so the caller's range is left as it was.
        KS_DATARANGE_VIDEO copy = range;
        // Stream number, the proposed range, the output buffer and its size.
        STREAM_DATA_INTERSECT_INFO info{streamNumber, &copy.DataRange, buffer, size};
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.CommandData.IntersectInfo = &info;
        NTSTATUS status = stream_->GetDataIntersection(&srb);
        // written reports ActualBytesTransferred whatever the status.
        if (written != nullptr) *written = srb.ActualBytesTransferred;
        return status;
    }

    long pool_ = 0;
    HW_STREAM_OBJECT object_{};
    std::unique_ptr<CCVStream> stream_;
};

TEST_F(CvStreamTest, StreamInfoDescribesOneCapturePinWithTwoFormats)
{
    HW_STREAM_DESCRIPTOR descriptor{};
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.CommandData.StreamBuffer = &descriptor;
    // One byte less than the descriptor size is refused with insufficient resources before
    // anything is written.
    srb.NumberOfBytesToTransfer = CCVStream::GetStreamDescriptorSize() - 1;
    EXPECT_EQ(stream_->GetStreamInfo(&srb), STATUS_INSUFFICIENT_RESOURCES);

    srb.NumberOfBytesToTransfer = CCVStream::GetStreamDescriptorSize();
    ASSERT_EQ(stream_->GetStreamInfo(&srb), STATUS_SUCCESS);
    const HW_STREAM_HEADER& header = descriptor.StreamHeader;
    EXPECT_EQ(header.NumberOfStreams, 1u);
    // Four device property sets, the table's custom set first.
    EXPECT_EQ(header.NumDevPropArrayEntries, 4u);
    EXPECT_EQ(header.DevicePropertiesArray, DevicePropertySetsTable);
    EXPECT_TRUE(IsEqualGUID(*header.DevicePropertiesArray[0].Set, PROPSETID_CUSTOM)) << "custom set first";
    ASSERT_NE(header.Topology, nullptr);
    ASSERT_EQ(header.Topology->CategoriesCount, 2u);
    EXPECT_TRUE(IsEqualGUID(header.Topology->Categories[0], KSCATEGORY_VIDEO));
    EXPECT_TRUE(IsEqualGUID(header.Topology->Categories[1], KSCATEGORY_CAPTURE));
    const HW_STREAM_INFORMATION& info = descriptor.StreamInfo;
    EXPECT_EQ(info.NumberOfPossibleInstances, 1u);
    EXPECT_EQ(info.DataFlow, KSPIN_DATAFLOW_OUT);
    // Two formats on the pin although the table has three rows: kOfferedFormats rows are offered
    // out of kStreamFormatRows.
    ASSERT_EQ(info.NumberOfFormatArrayEntries, 2u);
    EXPECT_EQ(info.StreamFormatsArray[0]->VideoInfoHeader.bmiHeader.biWidth, 640);
    EXPECT_EQ(info.StreamFormatsArray[1]->VideoInfoHeader.bmiHeader.biWidth, 320);
    EXPECT_EQ(info.NumStreamPropArrayEntries, 2u);
    EXPECT_TRUE(IsEqualGUID(*info.Category, PINNAME_VIDEO_CAPTURE));
    ASSERT_EQ(info.MediumsCount, 1u);
    EXPECT_TRUE(IsEqualGUID(info.Mediums[0].Set, KSMEDIUMSETID_Standard));
}

TEST_F(CvStreamTest, FormatTableRows)
{
    struct Row {
        LONG width, height;
        ULONG imageSize;
        LONGLONG minInterval, maxInterval, defaultInterval;
    };
    // Image size is width x height x 3 bytes, e.g. 640 * 480 * 3 = 921600. Intervals are in the KS
    // 100 ns units: 333333 is about 1/30 s and 10000000 one second.
    const Row rows[kStreamFormatRows] = {{640, 480, 921600, 333333, 1666667, 550000},
                                         {320, 240, 230400, 500000, 10000000, 600000},
                                         {160, 120, 57600, 500000, 10000000, 600000}};
    for (int i = 0; i < kStreamFormatRows; ++i) {
        const KS_DATARANGE_VIDEO& range = StreamFormat[i];
        // Every row's data range record is 296 bytes.
        EXPECT_EQ(range.DataRange.FormatSize, 296u);
        EXPECT_EQ(range.DataRange.SampleSize, rows[i].imageSize);
        EXPECT_EQ(range.VideoInfoHeader.bmiHeader.biWidth, rows[i].width);
        EXPECT_EQ(range.VideoInfoHeader.bmiHeader.biHeight, rows[i].height);
        EXPECT_EQ(range.VideoInfoHeader.bmiHeader.biSizeImage, rows[i].imageSize);
        EXPECT_EQ(range.VideoInfoHeader.bmiHeader.biBitCount, 24);
        EXPECT_EQ(range.ConfigCaps.MinFrameInterval, rows[i].minInterval);
        EXPECT_EQ(range.ConfigCaps.MaxFrameInterval, rows[i].maxInterval);
        EXPECT_EQ(range.VideoInfoHeader.AvgTimePerFrame, rows[i].defaultInterval);
    }
}

TEST_F(CvStreamTest, IntersectionWritesFormatWithStrideImageSize)
{
    for (int row = 0; row < kOfferedFormats; ++row) {
        std::vector<UCHAR> buffer(200, 0xEE);
        ULONG written = 0;
        ASSERT_EQ(Intersect(StreamFormat[row], buffer.data(), static_cast<ULONG>(buffer.size()), 0, &written),
                  STATUS_SUCCESS);
        // 152 bytes: a data format header with a video-info header, not the 296-byte range record.
        EXPECT_EQ(written, 152u);
        KS_DATAFORMAT_VIDEOINFOHEADER result;
        std::memcpy(&result, buffer.data(), sizeof(result));
        EXPECT_EQ(result.DataFormat.FormatSize, 152u);
        const KS_BITMAPINFOHEADER& bitmap = result.VideoInfoHeader.bmiHeader;
        EXPECT_EQ(bitmap.biWidth, StreamFormat[row].VideoInfoHeader.bmiHeader.biWidth);
        // The image size is computed from the stride as width x height x 3, e.g. 320 * 240 * 3 =
        // 230400 for row 1.
        EXPECT_EQ(bitmap.biSizeImage, static_cast<ULONG>(bitmap.biWidth * bitmap.biHeight * 3));
        EXPECT_EQ(result.DataFormat.SampleSize, bitmap.biSizeImage);
        // The byte right after the 152-byte result must keep its 0xEE fill.
        EXPECT_EQ(buffer[152], 0xEE) << "nothing written past the result";
    }
}

TEST_F(CvStreamTest, IntersectionSizesAndRefusals)
{
    UCHAR buffer[200] = {};
    ULONG written = 0;
    // A 4-byte buffer is a size query: it succeeds, puts the needed size, 152, in those four bytes
    // and reports 4 bytes written.
    ASSERT_EQ(Intersect(StreamFormat[0], buffer, 4, 0, &written), STATUS_SUCCESS);
    ULONG needed = 0;
    std::memcpy(&needed, buffer, 4);
    EXPECT_EQ(needed, 152u);
    EXPECT_EQ(written, 4u);

    // 151 bytes, one short of the result, is too small.
    EXPECT_EQ(Intersect(StreamFormat[0], buffer, 151), STATUS_BUFFER_TOO_SMALL);
    // Only stream 0 is handled; stream 1 is not implemented.
    EXPECT_EQ(Intersect(StreamFormat[0], buffer, sizeof(buffer), 1), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Intersect(StreamFormat[2], buffer, sizeof(buffer)), STATUS_NO_MATCH) << "160 x 120 is not offered";

    KS_DATARANGE_VIDEO span = StreamFormat[0];
    span.ConfigCaps.MaxFrameInterval = 10000000;
    // Changing only MaxFrameInterval already prevents a match.
    EXPECT_EQ(Intersect(span, buffer, sizeof(buffer)), STATUS_NO_MATCH) << "configuration capabilities compared whole";
    KS_DATARANGE_VIDEO flags = StreamFormat[1];
    flags.bTemporalCompression = 0;
    // The temporal compression flag is compared too.
    EXPECT_EQ(Intersect(flags, buffer, sizeof(buffer)), STATUS_NO_MATCH);
    KS_DATARANGE_VIDEO subtype = StreamFormat[0];
    subtype.DataRange.SubFormat.Data1 ^= 1;
    // Flipping one bit of the subformat GUID prevents a match.
    EXPECT_EQ(Intersect(subtype, buffer, sizeof(buffer)), STATUS_NO_MATCH);
}

TEST_F(CvStreamTest, IntersectionRefusesBitmapHeaderLargerThanTheRange)
{
    // A client's bitmap header size must not make the driver copy past the client's range.
    KS_DATARANGE_VIDEO range = StreamFormat[0];
    // The buffer is large enough for any result, so only the bitmap header size can refuse this
    // range.
    range.VideoInfoHeader.bmiHeader.biSize = 4096;
    std::vector<UCHAR> buffer(8192);
    EXPECT_EQ(Intersect(range, buffer.data(), static_cast<ULONG>(buffer.size())), STATUS_NO_MATCH);
}

TEST_F(CvStreamTest, ProposeAcceptsTheOfferedSizesOnly)
{
    for (int row = 0; row < kStreamFormatRows; ++row) {
        KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOfRow(row);
        HW_STREAM_REQUEST_BLOCK srb = FormatRequest(&format);
        // The offered rows are accepted and the remaining row is refused.
        EXPECT_EQ(stream_->ProposeDataFormat(&srb), row < kOfferedFormats ? STATUS_SUCCESS : STATUS_NO_MATCH) << row;
    }
    KS_DATAFORMAT_VIDEOINFOHEADER wrongSize = FormatOfRow(0);
    // One byte less than 640 * 480 * 3 = 921600 is refused.
    wrongSize.VideoInfoHeader.bmiHeader.biSizeImage = 921599;
    HW_STREAM_REQUEST_BLOCK srb = FormatRequest(&wrongSize);
    EXPECT_EQ(stream_->ProposeDataFormat(&srb), STATUS_NO_MATCH);
    KS_DATAFORMAT_VIDEOINFOHEADER truncated = FormatOfRow(0);
    // Sixty bytes after the data format header cannot hold the video-info header and its bitmap
    // header.
    truncated.DataFormat.FormatSize = sizeof(KSDATAFORMAT) + 60;
    srb = FormatRequest(&truncated);
    EXPECT_EQ(stream_->ProposeDataFormat(&srb), STATUS_NO_MATCH) << "a record too short for its bitmap header";
}

TEST_F(CvStreamTest, OpenOneInstanceCloseAndReopen)
{
    // Opening row 2 gives an invalid parameter, not a no-match, and leaves openIndex at -1.
    EXPECT_EQ(Open(2), STATUS_INVALID_PARAMETER) << "160 x 120 refused on the capture stream";
    EXPECT_EQ(stream_->openIndex, -1);
    ASSERT_EQ(Open(0), STATUS_SUCCESS);
    EXPECT_EQ(stream_->GetOpenStreamResolution(), 640);
    // A successful open installs the video data handler, a 64-byte media-specific header size and
    // programmed I/O on the stream object.
    EXPECT_EQ(object_.ReceiveDataPacket, &VideoReceiveDataPacket);
    EXPECT_EQ(object_.StreamHeaderMediaSpecific, 64u);
    EXPECT_TRUE(object_.Pio);
    // Only one instance: a second open fails while the first is open.
    EXPECT_EQ(Open(1), STATUS_INVALID_PARAMETER) << "second instance";

    KS_DATAFORMAT_VIDEOINFOHEADER qvga = FormatOfRow(1);
    HW_STREAM_REQUEST_BLOCK srb = FormatRequest(&qvga);
    // SetDataFormat on the open stream switches it to 320 x 240.
    EXPECT_EQ(stream_->SetDataFormat(&srb), STATUS_SUCCESS);
    EXPECT_EQ(stream_->GetOpenStreamResolution(), 320);
    KS_DATAFORMAT_VIDEOINFOHEADER qqvga = FormatOfRow(2);
    srb = FormatRequest(&qqvga);
    EXPECT_EQ(stream_->SetDataFormat(&srb), STATUS_NO_MATCH);
    EXPECT_EQ(stream_->GetOpenStreamResolution(), 320) << "a refused format keeps the previous one";

    // Closing clears the resolution and the opened header; closing again still succeeds.
    EXPECT_EQ(stream_->CloseStream(&srb), STATUS_SUCCESS);
    EXPECT_EQ(stream_->GetOpenStreamResolution(), 0);
    EXPECT_EQ(stream_->GetOpenedStreamVideoInfoHeader(), nullptr);
    EXPECT_EQ(stream_->CloseStream(&srb), STATUS_SUCCESS) << "closing a closed stream";
    EXPECT_EQ(Open(1), STATUS_SUCCESS);
    EXPECT_EQ(stream_->GetOpenStreamResolution(), 320);
}

TEST_F(CvStreamTest, StreamStateAndMasterClock)
{
    struct Case {
        ULONG state;
        NTSTATUS status;
    };
    // GetStreamState reports the state it is given and 4 bytes; pause returns
    // STATUS_NO_DATA_DETECTED, the KS status for a capture pin that sends no data in pause, and
    // stop and run return success.
    for (Case c : {Case{KSSTATE_STOP, STATUS_SUCCESS}, Case{KSSTATE_PAUSE, STATUS_NO_DATA_DETECTED},
                   Case{KSSTATE_RUN, STATUS_SUCCESS}}) {
        HW_STREAM_REQUEST_BLOCK srb{};
        EXPECT_EQ(stream_->GetStreamState(&srb, c.state), c.status);
        EXPECT_EQ(static_cast<ULONG>(srb.CommandData.StreamState), c.state);
        EXPECT_EQ(srb.ActualBytesTransferred, 4u);
    }
    int clock = 0;
    HW_STREAM_REQUEST_BLOCK srb{};
    // The handle is stored as given, so any address serves here.
    srb.CommandData.MasterClockHandle = &clock;
    ASSERT_EQ(Open(0), STATUS_SUCCESS);
    EXPECT_EQ(stream_->IndicateMasterClock(&srb), STATUS_SUCCESS);
    EXPECT_EQ(stream_->masterClock, &clock);
    EXPECT_EQ(stream_->CloseMasterClock(&srb), STATUS_SUCCESS);
    EXPECT_EQ(stream_->masterClock, nullptr);
    // A clock given again is dropped by closing the stream, without CloseMasterClock.
    EXPECT_EQ(stream_->IndicateMasterClock(&srb), STATUS_SUCCESS);
    EXPECT_EQ(stream_->CloseStream(&srb), STATUS_SUCCESS);
    EXPECT_EQ(stream_->masterClock, nullptr) << "closing the stream drops its clock";
}

}  // namespace
}  // namespace driver_test
