// State walking, reads and close of the capture stream over whichever link reaches the driver.
#include "capture_client/capture_stream.h"

namespace capture {

// Copies the negotiated format and writes the chosen frame interval into AvgTimePerFrame, so the
// driver opens the stream at that rate; the copy, not `format`, is what the new CaptureStream
// keeps. When `status` is given it receives the driver's status even on failure, where the result
// is null and the link has set `error`.
std::unique_ptr<CaptureStream> CaptureStream::Open(DriverLink& link, const KS_DATAFORMAT_VIDEOINFOHEADER& format,
                                                   LONGLONG frameInterval, std::string& error, NTSTATUS* status)
{
    KS_DATAFORMAT_VIDEOINFOHEADER opened = format;
    opened.VideoInfoHeader.AvgTimePerFrame = frameInterval;
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    std::unique_ptr<StreamLink> stream = link.OpenStream(opened, result, error);
    if (status != nullptr) *status = result;
    if (!stream) return nullptr;
    return std::unique_ptr<CaptureStream>(new CaptureStream(std::move(stream), opened));
}

CaptureStream::~CaptureStream()
{
    if (open_) Close();
}

NTSTATUS CaptureStream::SetState(KSSTATE state)
{
    // The stream class walks the states one step at a time.
    while (state_ != state) {
        // Moves one state toward the target per request; for example, STOP to RUN sends ACQUIRE,
        // PAUSE, then RUN. state_ advances only after the driver accepts a step, so after a
        // failure it holds the last state the driver took.
        const KSSTATE next = static_cast<KSSTATE>(state_ + (state > state_ ? 1 : -1));
        const NTSTATUS status = link_->SetState(next);
        if (!NT_SUCCESS(status)) return status;
        state_ = next;
    }
    return STATUS_SUCCESS;
}

ReadResult CaptureStream::Read(std::vector<std::uint8_t>& image, std::chrono::milliseconds limit,
                               const std::atomic<bool>* cancel)
{
    return link_->Read(image, imageSize(), limit, cancel);
}

NTSTATUS CaptureStream::Property(SRB_COMMAND command, std::span<const std::uint8_t> property,
                                 std::span<std::uint8_t> value, ULONG& returned)
{
    return link_->Property(command, property, value, returned);
}

NTSTATUS CaptureStream::Close()
{
    if (!open_) return STATUS_SUCCESS;
    // Walks back to STOP first and ignores that status. open_ is cleared before the link closes,
    // so a second Close or the destructor returns success without another request.
    SetState(KSSTATE_STOP);
    open_ = false;
    return link_->Close();
}

LONGLONG CaptureStream::ClockTime() const
{
    return link_->ClockTime();
}

}  // namespace capture
