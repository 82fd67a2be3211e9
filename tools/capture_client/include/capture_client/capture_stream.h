// One open capture stream: stream states, reads of one frame each, and close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture_client/embedded_host.h"
#include "driver/port_contract.h"
#include "kernel/ks.h"

namespace capture {

// The outcome of one read.
struct ReadResult {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG dataUsed = 0;             // bytes of image in the buffer; 0 = no picture this time
    ULONG optionsFlags = 0;         // KSSTREAM_HEADER_OPTIONSF_*
    LONGLONG presentationTime = 0;  // master-clock time of the frame, 100-ns units
    LONGLONG pictureNumber = 0;
    LONGLONG dropCount = 0;  // frames dropped since the stream started, as the driver counts them
    bool Discontinuity() const { return (optionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0; }
};

class CaptureStream {
public:
    // Opens stream 0 with the negotiated format at the requested frame interval (100-ns
    // units) and gives it a master clock. Null with `error` set on failure.
    static std::unique_ptr<CaptureStream> Open(EmbeddedHost& host, const KS_DATAFORMAT_VIDEOINFOHEADER& format,
                                               LONGLONG frameInterval, std::string& error);
    // Stops and closes the stream if it is still open.
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Moves through the states in order (stop → acquire → pause → run, or back down).
    NTSTATUS SetState(KSSTATE state);
    KSSTATE state() const { return state_; }

    // Reads one frame into `image` (resized to the format's image size): 24-bit BGR, rows
    // bottom-up. Waits at most `limit` for the driver; when `cancel` (may be null) becomes true
    // the read is cancelled and ends with STATUS_CANCELLED.
    ReadResult Read(std::vector<std::uint8_t>& image, std::chrono::milliseconds limit = kRequestLimit,
                    const std::atomic<bool>* cancel = nullptr);

    NTSTATUS Close();

    int width() const { return format_.VideoInfoHeader.bmiHeader.biWidth; }
    int height() const { return format_.VideoInfoHeader.bmiHeader.biHeight; }
    ULONG imageSize() const { return format_.VideoInfoHeader.bmiHeader.biSizeImage; }
    LONGLONG frameInterval() const { return format_.VideoInfoHeader.AvgTimePerFrame; }
    // The master clock given to the driver: stream time now, 100-ns units.
    LONGLONG ClockTime() const;

private:
    CaptureStream(EmbeddedHost& host) : host_(host) {}
    NTSTATUS StreamCommand(SRB_COMMAND command, KSSTATE state);

    EmbeddedHost& host_;
    KS_DATAFORMAT_VIDEOINFOHEADER format_{};
    HW_STREAM_OBJECT* stream_ = nullptr;
    HANDLE clock_ = nullptr;
    KSSTATE state_ = KSSTATE_STOP;
    bool open_ = false;
};

}  // namespace capture
