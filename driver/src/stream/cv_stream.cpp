// The video stream: stream information, format negotiation, the open stream's format, its state and master clock.
#include "driver/cv_stream.h"

#include <cstddef>
#include <cstring>

#include "driver/adapter.h"
#include "driver/property_sets.h"
#include "driver/stream_formats.h"

namespace {

// NumberPicture writes a KS_FRAME_INFO into each capture header's extension, whose size OpenStream
// announces as kFrameInfoBytes, so the two must stay equal.
static_assert(sizeof(KS_FRAME_INFO) == kFrameInfoBytes);

const GUID kCategories[] = {KSCATEGORY_VIDEO, KSCATEGORY_CAPTURE};
// Two categories, video and capture, and no nodes or connections.
const KSTOPOLOGY kTopology = {2, kCategories, 0, nullptr, 0, nullptr, nullptr, 0};
const KSPIN_MEDIUM kStandardMedium = {KSMEDIUMSETID_Standard, 0, 0};

// Offset of the video-info header inside a data format and inside a video data range.
constexpr ULONG kFormatVideoInfoOffset = offsetof(KS_DATAFORMAT_VIDEOINFOHEADER, VideoInfoHeader);
constexpr ULONG kRangeVideoInfoOffset = offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader);

// The bitmap header size a client's record claims, when the record is large enough to hold
// it and everything before it; 0 otherwise. The copies below never read past the record.
ULONG CheckedBitmapHeaderSize(const KSDATAFORMAT* format, ULONG videoInfoOffset)
{
    // The bitmap header begins after the video-info offset and its fixed part; a record of
    // FormatSize F passes only if F covers a minimal bitmap header there and its biSize lies
    // between that minimum and the F - bitmapOffset bytes left.
    const ULONG bitmapOffset = videoInfoOffset + kVideoInfoFixedBytes;
    if (format->FormatSize < bitmapOffset + sizeof(KS_BITMAPINFOHEADER)) return 0;
    const auto* header =
        reinterpret_cast<const KS_VIDEOINFOHEADER*>(reinterpret_cast<const UCHAR*>(format) + videoInfoOffset);
    const ULONG size = header->bmiHeader.biSize;
    // Comparing with the room left, rather than adding biSize to the offset, keeps a huge biSize
    // from overflowing the sum.
    if (size < sizeof(KS_BITMAPINFOHEADER) || size > format->FormatSize - bitmapOffset) return 0;
    return size;
}

// Each use below follows a size check of the record.
const KS_VIDEOINFOHEADER* VideoInfoOf(const KSDATAFORMAT* format)
{
    return &reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format)->VideoInfoHeader;
}

// Rows are padded to whole 32-bit words and a top-down (negative) height counts by its magnitude:
// 640 wide at 24 bits gives (15360 + 31) / 32 = 480 words, 1920 bytes a row, and 480 rows make
// 921600.
ULONG StrideImageSize(const KS_BITMAPINFOHEADER& bitmap)
{
    const LONG height = bitmap.biHeight < 0 ? -bitmap.biHeight : bitmap.biHeight;
    const ULONG rowBytes = ((static_cast<ULONG>(bitmap.biWidth) * bitmap.biBitCount + 31) / 32) * 4;
    return static_cast<ULONG>(height) * rowBytes;
}

}  // namespace

// openIndex -1 marks that no stream is open; openCount starts at zero for every stream number.
CCVStream::CCVStream(CDeviceExtension* context)
    : masterClock(nullptr), streamObject(nullptr), devExt(context), openCount{}, videoInfo(nullptr), openIndex(-1)
{}

CCVStream::~CCVStream()
{
    delStream();
}

// Width of the open stream's format, or 0 when none is open.
LONG CCVStream::GetOpenStreamResolution() const
{
    KS_VIDEOINFOHEADER* header = GetOpenedStreamVideoInfoHeader();
    return header != nullptr ? header->bmiHeader.biWidth : 0;
}

NTSTATUS CCVStream::GetStreamInfo(HW_STREAM_REQUEST_BLOCK* srb)
{
    // A buffer smaller than the whole descriptor is refused before anything is written.
    if (srb->NumberOfBytesToTransfer < GetStreamDescriptorSize() || srb->CommandData.StreamBuffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    HW_STREAM_DESCRIPTOR* descriptor = srb->CommandData.StreamBuffer;
    // Zeroing first leaves every field not set below at 0 or null.
    std::memset(descriptor, 0, sizeof(*descriptor));
    HW_STREAM_HEADER& header = descriptor->StreamHeader;
    header.NumberOfStreams = GetNumberOfStream();
    header.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
    header.NumDevPropArrayEntries = kDevicePropertySets;
    header.DevicePropertiesArray = DevicePropertySetsTable;
    header.Topology = &kTopology;
    HW_STREAM_INFORMATION& info = descriptor->StreamInfo;
    info.NumberOfPossibleInstances = kPossibleInstances;
    info.DataFlow = KSPIN_DATAFLOW_OUT;
    info.DataAccessible = TRUE;
    info.NumberOfFormatArrayEntries = kOfferedFormats;
    info.StreamFormatsArray = StreamFormatsArray;
    info.NumStreamPropArrayEntries = kStreamPropertySets;
    info.StreamPropertiesArray = VideoStreamPropertySetsTable;
    info.Category = &PINNAME_VIDEO_CAPTURE;
    info.Name = &PINNAME_VIDEO_CAPTURE;
    info.MediumsCount = 1;
    info.Mediums = &kStandardMedium;
    info.BridgeStream = FALSE;
    srb->ActualBytesTransferred = GetStreamDescriptorSize();
    return STATUS_SUCCESS;
}

// Returns 1 when major format, subformat and specifier all match; compareSize 0 skips the size
// test, as verifyFormat needs since a client's format record and an offered range differ in size.
int CCVStream::adapterCompareGUIDsAndFormatSize(const KSDATARANGE* a, const KSDATARANGE* b, int compareSize)
{
    return IsEqualGUID(a->MajorFormat, b->MajorFormat) && IsEqualGUID(a->SubFormat, b->SubFormat) &&
                   IsEqualGUID(a->Specifier, b->Specifier) && (compareSize == 0 || a->FormatSize == b->FormatSize)
               ? 1
               : 0;
}

// The first offered range whose GUIDs match decides the specifier: a non-video-info specifier
// there rejects the format outright, while a range with another width, height or image size only
// moves the search on.
int CCVStream::verifyFormat(const KSDATAFORMAT* format, ULONG streamNumber)
{
    if (!validStreamNumber(streamNumber) || format == nullptr) return 0;
    for (const KS_DATARANGE_VIDEO* range : StreamFormatsArray) {
        if (!adapterCompareGUIDsAndFormatSize(&range->DataRange, format, 0)) continue;
        if (!IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) return 0;
        if (CheckedBitmapHeaderSize(format, kFormatVideoInfoOffset) == 0) return 0;
        const KS_BITMAPINFOHEADER& bitmap = VideoInfoOf(format)->bmiHeader;
        const KS_BITMAPINFOHEADER& offered = range->VideoInfoHeader.bmiHeader;
        if (bitmap.biWidth == offered.biWidth && bitmap.biHeight == offered.biHeight &&
            bitmap.biSizeImage == offered.biSizeImage) {
            return 1;
        }
    }
    return 0;
}

NTSTATUS CCVStream::GetDataIntersection(HW_STREAM_REQUEST_BLOCK* srb)
{
    STREAM_DATA_INTERSECT_INFO* request = srb->CommandData.IntersectInfo;
    if (request == nullptr || request->DataRange == nullptr) return STATUS_INVALID_PARAMETER;
    if (request->StreamNumber != 0) return STATUS_NOT_IMPLEMENTED;
    const KSDATARANGE* wanted = request->DataRange;
    // The cast below reads a whole video range, so a shorter record is refused first.
    if (wanted->FormatSize < sizeof(KS_DATARANGE_VIDEO)) return STATUS_NO_MATCH;
    const auto* wantedVideo = reinterpret_cast<const KS_DATARANGE_VIDEO*>(wanted);
    const KS_DATARANGE_VIDEO* found = nullptr;
    for (const KS_DATARANGE_VIDEO* range : StreamFormatsArray) {
        if (!adapterCompareGUIDsAndFormatSize(&range->DataRange, wanted, 1)) continue;
        // The search ends here rather than trying later ranges.
        if (!IsEqualGUID(range->DataRange.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) return STATUS_NO_MATCH;
        if (range->bFixedSizeSamples != wantedVideo->bFixedSizeSamples ||
            range->bTemporalCompression != wantedVideo->bTemporalCompression ||
            range->StreamDescriptionFlags != wantedVideo->StreamDescriptionFlags ||
            range->MemoryAllocationFlags != wantedVideo->MemoryAllocationFlags) {
            continue;
        }
        // The capabilities must match byte for byte.
        if (std::memcmp(&range->ConfigCaps, &wantedVideo->ConfigCaps, sizeof(KS_VIDEO_STREAM_CONFIG_CAPS)) != 0)
            continue;
        found = range;
        break;
    }
    if (found == nullptr) return STATUS_NO_MATCH;
    const ULONG bitmapSize = CheckedBitmapHeaderSize(wanted, kRangeVideoInfoOffset);
    if (bitmapSize == 0) return STATUS_NO_MATCH;
    const ULONG resultSize = kIntersectionFixedBytes + bitmapSize;
    // A four-byte buffer is a size query: only the needed size is returned.
    if (request->SizeOfDataFormatBuffer == sizeof(ULONG)) {
        std::memcpy(request->DataFormatBuffer, &resultSize, sizeof(ULONG));
        srb->ActualBytesTransferred = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (request->SizeOfDataFormatBuffer < resultSize) return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<UCHAR*>(request->DataFormatBuffer);
    auto* format = reinterpret_cast<KSDATAFORMAT*>(out);
    *format = wantedVideo->DataRange;
    // The client's own range header has just been copied in; its FormatSize becomes the size
    // worked out above, and the video-info header follows it.
    format->FormatSize = resultSize;
    std::memcpy(out + sizeof(KSDATAFORMAT), &wantedVideo->VideoInfoHeader, kVideoInfoFixedBytes + bitmapSize);
    auto* info = reinterpret_cast<KS_VIDEOINFOHEADER*>(out + sizeof(KSDATAFORMAT));
    // The image size is worked out from width, height and bit depth rather than taken from the
    // client's record, and goes to both biSizeImage and SampleSize.
    const ULONG imageSize = StrideImageSize(info->bmiHeader);
    info->bmiHeader.biSizeImage = imageSize;
    format->SampleSize = imageSize;
    srb->ActualBytesTransferred = resultSize;
    return STATUS_SUCCESS;
}

// Only checks the format; nothing about the open stream changes.
NTSTATUS CCVStream::ProposeDataFormat(HW_STREAM_REQUEST_BLOCK* srb)
{
    const ULONG number = srb->StreamObject != nullptr ? srb->StreamObject->StreamNumber : 0;
    return verifyFormat(srb->CommandData.OpenFormat, number) ? STATUS_SUCCESS : STATUS_NO_MATCH;
}

NTSTATUS CCVStream::SetDataFormat(HW_STREAM_REQUEST_BLOCK* srb)
{
    const ULONG number = srb->StreamObject != nullptr ? srb->StreamObject->StreamNumber : 0;
    if (!verifyFormat(srb->CommandData.OpenFormat, number)) return STATUS_NO_MATCH;
    return updateStream(srb);
}

// The new copy is made before the old one is freed, so a failed allocation keeps the current
// format; the bitmap header size was already found valid by SetDataFormat's verifyFormat.
NTSTATUS CCVStream::updateStream(HW_STREAM_REQUEST_BLOCK* srb)
{
    const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
    const ULONG bytes = kVideoInfoFixedBytes + CheckedBitmapHeaderSize(format, kFormatVideoInfoOffset);
    auto* copy = static_cast<KS_VIDEOINFOHEADER*>(ExAllocatePool(NonPagedPool, bytes));
    if (copy == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy, VideoInfoOf(format), bytes);
    ExFreePool(videoInfo);
    videoInfo = copy;
    return STATUS_SUCCESS;
}

// Refused while a format is held, so one open stream owns it until delStream; biSize is taken as
// checked by the caller's verifyFormat.
NTSTATUS CCVStream::addStream(const KS_VIDEOINFOHEADER* header)
{
    if (videoInfo != nullptr) return STATUS_INVALID_PARAMETER;
    const ULONG bytes = kVideoInfoFixedBytes + header->bmiHeader.biSize;
    videoInfo = static_cast<KS_VIDEOINFOHEADER*>(ExAllocatePool(NonPagedPool, bytes));
    if (videoInfo == nullptr) return STATUS_TOO_MANY_NODES;
    std::memcpy(videoInfo, header, bytes);
    return STATUS_SUCCESS;
}

// Afterwards videoInfo is null, so addStream can take a new format.
void CCVStream::delStream()
{
    ExFreePool(videoInfo);
    videoInfo = nullptr;
}

NTSTATUS CCVStream::OpenStream(HW_STREAM_REQUEST_BLOCK* srb)
{
    HW_STREAM_OBJECT* stream = srb->StreamObject;
    const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
    if (stream == nullptr) return STATUS_INVALID_PARAMETER;
    // verifyFormat refuses any number but 0, so the count index stays inside the table. A refused
    // open leaves an instance that is already open as it was (its number, format and count).
    if (!verifyFormat(format, stream->StreamNumber) || openCount[stream->StreamNumber] >= kPossibleInstances ||
        !IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = addStream(VideoInfoOf(format));
    if (!NT_SUCCESS(status)) return status;
    openIndex = static_cast<LONG>(stream->StreamNumber);
    // From here the stream's data and control requests go to these routines.
    stream->ReceiveDataPacket = VideoReceiveDataPacket;
    stream->ReceiveControlPacket = VideoReceiveCtrlPacket;
    stream->HwClockObject = {nullptr, 0};
    stream->Dma = FALSE;
    stream->Pio = TRUE;
    // Each stream header carries this many extra bytes, the KS_FRAME_INFO that NumberPicture fills
    // in.
    stream->StreamHeaderMediaSpecific = kFrameInfoBytes;
    stream->StreamHeaderWorkspace = 0;
    stream->Allocator = FALSE;
    stream->HwEventRoutine = nullptr;
    ++openCount[stream->StreamNumber];
    streamObject = stream;
    return STATUS_SUCCESS;
}

// The clock and stream object of an open stream are always cleared; the count, format and index
// are undone only while the count is above zero.
NTSTATUS CCVStream::CloseStream(HW_STREAM_REQUEST_BLOCK*)
{
    if (openIndex < 0) return STATUS_SUCCESS;
    masterClock = nullptr;
    streamObject = nullptr;
    if (openCount[openIndex] != 0) {
        --openCount[openIndex];
        delStream();
        openIndex = -1;
    }
    return STATUS_SUCCESS;
}

// The state passed in is reported back; in pause the result is STATUS_NO_DATA_DETECTED, the usual
// way for a capture pin to say it sends no data while paused.
NTSTATUS CCVStream::GetStreamState(HW_STREAM_REQUEST_BLOCK* srb, ULONG state)
{
    srb->CommandData.StreamState = static_cast<KSSTATE>(state);
    srb->ActualBytesTransferred = sizeof(KSSTATE);
    return state == KSSTATE_PAUSE ? STATUS_NO_DATA_DETECTED : STATUS_SUCCESS;
}

// StampTime marks frame times and durations valid only while this handle is set.
NTSTATUS CCVStream::IndicateMasterClock(HW_STREAM_REQUEST_BLOCK* srb)
{
    masterClock = srb->CommandData.MasterClockHandle;
    return STATUS_SUCCESS;
}

NTSTATUS CCVStream::CloseMasterClock(HW_STREAM_REQUEST_BLOCK*)
{
    // From here reads stop marking their times and durations valid.
    masterClock = nullptr;
    return STATUS_SUCCESS;
}
