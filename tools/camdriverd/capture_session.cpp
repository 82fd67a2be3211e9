// Capture requests from a client, checked and passed to the driver as the stream class would.
#include "capture_session.h"

#include <cstring>

#include "capture_client/description_codec.h"
#include "service_status.h"

namespace camdriverd {
namespace {

using devproto::Operation;

Response Status(NTSTATUS status)
{
    // A reply that carries only a status: zero bytes returned and no payload.
    return {status, 0, {}};
}

}  // namespace

Response CaptureSession::Handle(const devproto::RequestHeader& header, std::span<const std::uint8_t> input,
                                const std::atomic<bool>& cancel)
{
    // Codes not in the switch fall through to the checks below, which reject everything except
    // three operations with STATUS_INVALID_DEVICE_REQUEST.
    const auto operation = static_cast<Operation>(header.operation);
    switch (operation) {
    case Operation::StreamInfo: {
        capture::DeviceDescription description;
        const NTSTATUS status = link_.StreamInfo(description);
        if (!NT_SUCCESS(status)) return Status(status);
        // The returned span points into output_, so the payload lives in the session and stays
        // valid only until a later request rewrites output_.
        output_ = capture::EncodeDescription(description);
        // A client buffer that is too small gets no bytes at all, not a truncated description.
        if (output_.size() > header.outputSize) return Status(STATUS_BUFFER_TOO_SMALL);
        return {STATUS_SUCCESS, static_cast<std::uint32_t>(output_.size()), output_};
    }
    case Operation::DeviceProperty:
    case Operation::StreamProperty: return Property(header, input);
    case Operation::DataIntersection: return Intersect(header, input);
    case Operation::OpenStream: return Open(input);
    case Operation::ReadData: return ReadData(header, cancel);
    default: break;
    }
    // Only SetState, CloseStream and StreamTime get past this point, and each of them needs an
    // open stream.
    if (operation != Operation::SetState && operation != Operation::CloseStream && operation != Operation::StreamTime)
        return Status(STATUS_INVALID_DEVICE_REQUEST);
    if (!stream_) return Status(STATUS_INVALID_DEVICE_STATE);
    if (operation == Operation::SetState) {
        // Any code above KSSTATE_RUN is refused before the driver sees it.
        if (header.code > KSSTATE_RUN) return Status(STATUS_INVALID_PARAMETER);
        const NTSTATUS status = stream_->SetState(static_cast<KSSTATE>(header.code));
        // The service count changes only when the driver accepts the state, and any state other
        // than RUN counts as stopped.
        if (NT_SUCCESS(status)) Running(header.code == KSSTATE_RUN);
        return Status(status);
    }
    if (operation == Operation::CloseStream) {
        // Stopped is recorded before closing, so the count drops even if Close fails; stream_ is
        // released in either case.
        Running(false);
        const NTSTATUS status = stream_->Close();
        stream_.reset();
        return Status(status);
    }
    // StreamTime: the clock value is copied out as the raw bytes of a LONGLONG.
    if (header.outputSize < sizeof(LONGLONG)) return Status(STATUS_BUFFER_TOO_SMALL);
    const LONGLONG time = stream_->ClockTime();
    output_.resize(sizeof time);
    std::memcpy(output_.data(), &time, sizeof time);
    return {STATUS_SUCCESS, sizeof time, output_};
}

void CaptureSession::Running(bool running)
{
    // Repeating the same value does nothing, so each session's StreamStarted and StreamStopped
    // calls alternate.
    if (running == running_) return;
    running_ = running;
    if (running)
        ServiceStatus::StreamStarted();
    else
        ServiceStatus::StreamStopped();
}

Response CaptureSession::Property(const devproto::RequestHeader& header, std::span<const std::uint8_t> input)
{
    devproto::PropertyRecord record{};
    if (input.size() < sizeof record) return Status(STATUS_INVALID_PARAMETER);
    std::memcpy(&record, input.data(), sizeof record);
    // After the record, input holds propertySize bytes of property, followed by the value buffer.
    input = input.subspan(sizeof record);
    // The bounds are checked before subtracting, so the value size cannot wrap; 40 bytes after the
    // record with propertySize 24 leaves 16 value bytes.
    if (record.propertySize < sizeof(KSPROPERTY) || record.propertySize > kMaxPropertyBytes ||
        record.propertySize > input.size() || input.size() - record.propertySize > kMaxValueBytes) {
        return Status(STATUS_INVALID_PARAMETER);
    }
    const auto command = static_cast<SRB_COMMAND>(header.code);
    const std::span<const std::uint8_t> property = input.first(record.propertySize);
    // The client's value bytes are copied into output_, which is passed to the driver as the value
    // buffer.
    output_.assign(input.begin() + record.propertySize, input.end());
    ULONG returned = 0;
    // A stream property sent while no stream is open keeps this status.
    NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
    if (static_cast<Operation>(header.operation) == Operation::DeviceProperty)
        status = link_.Property(command, property, output_, returned);
    else if (stream_)
        status = stream_->Property(command, property, output_, returned);
    // The payload is cut to the client's buffer size, while returned still carries the driver's
    // count.
    const std::size_t sent = std::min<std::size_t>(output_.size(), header.outputSize);
    return {status, returned, std::span<const std::uint8_t>(output_).first(sent)};
}

Response CaptureSession::Intersect(const devproto::RequestHeader& header, std::span<const std::uint8_t> input)
{
    KS_DATARANGE_VIDEO range{};
    // The output size is capped like a property record; the buffer is then zero-filled at the size
    // the client asked for.
    if (input.size() != sizeof range || header.outputSize > kMaxPropertyBytes) return Status(STATUS_INVALID_PARAMETER);
    std::memcpy(&range, input.data(), sizeof range);
    output_.assign(header.outputSize, 0);
    ULONG returned = 0;
    const NTSTATUS status = link_.Intersect(range, output_, returned);
    return {status, returned, output_};
}

Response CaptureSession::Open(std::span<const std::uint8_t> input)
{
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    if (input.size() != sizeof format) return Status(STATUS_INVALID_PARAMETER);
    // One stream per connection; a second client's open goes to the driver, which decides.
    if (stream_) return Status(STATUS_INVALID_DEVICE_STATE);
    std::memcpy(&format, input.data(), sizeof format);
    std::string error;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    stream_ = capture::CaptureStream::Open(link_, format, format.VideoInfoHeader.AvgTimePerFrame, error, &status);
    // An open that fails but reports a success status is turned into STATUS_UNSUCCESSFUL, so the
    // client never sees success without a stream.
    return Status(stream_ ? STATUS_SUCCESS : (NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status));
}

Response CaptureSession::ReadData(const devproto::RequestHeader& header, const std::atomic<bool>& cancel)
{
    if (!stream_) return Status(STATUS_INVALID_DEVICE_STATE);
    // The reply is a ReadDataRecord followed by one image, and the client must have room for a
    // full image.
    const std::size_t needed = sizeof(devproto::ReadDataRecord) + stream_->imageSize();
    if (header.outputSize < needed) return Status(STATUS_BUFFER_TOO_SMALL);
    // The client's bound, never longer than the host's own.
    std::chrono::milliseconds limit = driverhost::kRequestLimit;
    // A code of 0 means no bound was given; a code of 500 waits at most 500 ms when the host's
    // limit is longer.
    if (header.code > 0 && std::chrono::milliseconds(header.code) < limit)
        limit = std::chrono::milliseconds(header.code);
    const capture::ReadResult read = stream_->Read(image_, limit, &cancel);
    const devproto::ReadDataRecord record{read.optionsFlags, read.dataUsed, read.presentationTime, read.pictureNumber,
                                          read.dropCount};
    output_.resize(needed);
    std::memcpy(output_.data(), &record, sizeof record);
    // Copies only as much of the image as fits after the record; an empty image_ sends the record
    // alone.
    const std::size_t imageBytes = std::min(image_.size(), needed - sizeof record);
    if (imageBytes > 0) std::memcpy(output_.data() + sizeof record, image_.data(), imageBytes);
    // The status and dataUsed come from the read, and are passed on even when the read failed.
    return {read.status, read.dataUsed, std::span<const std::uint8_t>(output_).first(sizeof record + imageBytes)};
}

}  // namespace camdriverd
