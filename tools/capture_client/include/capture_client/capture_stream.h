// One open capture stream: stream states, reads of one frame each, and close.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture_client/driver_link.h"
#include "driver/port_contract.h"
#include "kernel/ks.h"

namespace capture {

class CaptureStream {
public:
    // Opens stream 0 with the negotiated format at the requested frame interval (100-ns
    // units) and gives it a master clock. Null with `error` set on failure; `status` (may be
    // null) gets the driver's status.
    static std::unique_ptr<CaptureStream> Open(DriverLink& link, const KS_DATAFORMAT_VIDEOINFOHEADER& format,
                                               LONGLONG frameInterval, std::string& error, NTSTATUS* status = nullptr);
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
    ReadResult Read(std::vector<std::uint8_t>& image, std::chrono::milliseconds limit = driverhost::kRequestLimit,
                    const std::atomic<bool>* cancel = nullptr);
    // A stream property get or set, as DriverLink::Property.
    NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                      ULONG& returned);

    NTSTATUS Close();

    int width() const { return format_.VideoInfoHeader.bmiHeader.biWidth; }
    int height() const { return format_.VideoInfoHeader.bmiHeader.biHeight; }
    ULONG imageSize() const { return format_.VideoInfoHeader.bmiHeader.biSizeImage; }
    LONGLONG frameInterval() const { return format_.VideoInfoHeader.AvgTimePerFrame; }
    // The master clock given to the driver: stream time now, 100-ns units.
    LONGLONG ClockTime() const;

private:
    CaptureStream(std::unique_ptr<StreamLink> link, const KS_DATAFORMAT_VIDEOINFOHEADER& format)
        : link_(std::move(link)), format_(format)
    {}

    std::unique_ptr<StreamLink> link_;
    KS_DATAFORMAT_VIDEOINFOHEADER format_{};
    KSSTATE state_ = KSSTATE_STOP;
    bool open_ = true;
};

}  // namespace capture
