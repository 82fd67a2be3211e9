// Open, state changes, reads and close of the capture stream, as the stream class sends them.
#include "capture_client/capture_stream.h"

namespace capture {
namespace {

// The buffers one read hands to the driver; they stay alive with an abandoned read.
struct ReadBuffers {
    CaptureHeader header{};  // the stream header followed by the frame-information record
    std::vector<std::uint8_t> image;
};

}  // namespace

std::unique_ptr<CaptureStream> CaptureStream::Open(EmbeddedHost& host, const KS_DATAFORMAT_VIDEOINFOHEADER& format,
                                                   LONGLONG frameInterval, std::string& error)
{
    std::unique_ptr<CaptureStream> stream(new CaptureStream(host));
    stream->format_ = format;
    stream->format_.VideoInfoHeader.AvgTimePerFrame = frameInterval;
    stream->stream_ = host.port().NewStreamObject(0);
    auto opened = std::make_shared<KS_DATAFORMAT_VIDEOINFOHEADER>(stream->format_);
    auto request = host.NewStreamRequest(stream->stream_, SRB_OPEN_STREAM);
    request->srb.CommandData.OpenFormat = &opened->DataFormat;
    NTSTATUS status = host.Run(request, kRequestLimit, opened);
    if (!NT_SUCCESS(status)) {
        error = "the driver did not open the stream: " + StatusText(status);
        return nullptr;
    }
    stream->open_ = true;
    // A graph hands its clock to the pin: frames then carry presentation times.
    stream->clock_ = host.port().NewMasterClock();
    auto clock = host.NewStreamRequest(stream->stream_, SRB_INDICATE_MASTER_CLOCK);
    clock->srb.CommandData.MasterClockHandle = stream->clock_;
    status = host.Run(clock);
    if (!NT_SUCCESS(status)) {
        error = "the driver refused the master clock: " + StatusText(status);
        return nullptr;
    }
    return stream;
}

CaptureStream::~CaptureStream()
{
    if (open_) Close();
}

NTSTATUS CaptureStream::StreamCommand(SRB_COMMAND command, KSSTATE state)
{
    auto request = host_.NewStreamRequest(stream_, command);
    request->srb.CommandData.StreamState = state;
    return host_.Run(request);
}

NTSTATUS CaptureStream::SetState(KSSTATE state)
{
    // The stream class walks the states one step at a time.
    while (state_ != state) {
        const KSSTATE next = static_cast<KSSTATE>(state_ + (state > state_ ? 1 : -1));
        const NTSTATUS status = StreamCommand(SRB_SET_STREAM_STATE, next);
        if (!NT_SUCCESS(status)) return status;
        state_ = next;
    }
    return STATUS_SUCCESS;
}

ReadResult CaptureStream::Read(std::vector<std::uint8_t>& image, std::chrono::milliseconds limit,
                               const std::atomic<bool>* cancel)
{
    auto buffers = std::make_shared<ReadBuffers>();
    buffers->image.swap(image);
    buffers->image.assign(imageSize(), 0);
    KSSTREAM_HEADER& header = buffers->header.header;
    header.Size = sizeof(CaptureHeader);
    header.FrameExtent = imageSize();
    header.Data = buffers->image.data();
    auto request = host_.NewStreamRequest(stream_, SRB_READ_DATA);
    request->srb.CommandData.DataBufferArray = &header;
    request->srb.NumberOfBuffers = 1;
    request->srb.NumberOfBytesToTransfer = sizeof(CaptureHeader);
    ReadResult result;
    result.status = host_.Run(request, limit, buffers, cancel);
    if (request == nullptr) return result;  // abandoned: the buffers stay with the host
    result.dataUsed = header.DataUsed <= imageSize() ? header.DataUsed : 0;
    result.optionsFlags = header.OptionsFlags;
    result.presentationTime = header.PresentationTime.Time;
    result.pictureNumber = buffers->header.frameInfo.PictureNumber;
    result.dropCount = buffers->header.frameInfo.DropCount;
    image.swap(buffers->image);
    return result;
}

NTSTATUS CaptureStream::Close()
{
    if (!open_) return STATUS_SUCCESS;
    SetState(KSSTATE_STOP);
    auto request = host_.NewStreamRequest(stream_, SRB_CLOSE_STREAM);
    const NTSTATUS status = host_.Run(request);
    open_ = false;
    return status;
}

LONGLONG CaptureStream::ClockTime() const
{
    HW_TIME_CONTEXT context{};
    context.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(clock_, &context);
    return static_cast<LONGLONG>(context.Time);
}

}  // namespace capture
