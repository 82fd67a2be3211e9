// What a capture client asks of the driver, whether the driver runs in this process or in the
// driver host behind its capture socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture_client/device_description.h"
#include "driver_host/request_runner.h"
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

// One open stream 0 of the capture filter. Used by one thread at a time.
class StreamLink {
public:
    virtual ~StreamLink() = default;
    // One step of the stream state.
    virtual NTSTATUS SetState(KSSTATE state) = 0;
    // One frame of `imageSize` bytes into `image` (resized to it); waits at most `limit`, and a
    // `cancel` flag (may be null) that becomes true cancels the read.
    virtual ReadResult Read(std::vector<std::uint8_t>& image, ULONG imageSize, std::chrono::milliseconds limit,
                            const std::atomic<bool>* cancel) = 0;
    // Stream property get or set (SRB_GET/SET_STREAM_PROPERTY), as DriverLink::Property.
    virtual NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property,
                              std::span<std::uint8_t> value, ULONG& returned) = 0;
    virtual NTSTATUS Close() = 0;
    // The master clock's stream time now, 100-ns units.
    virtual LONGLONG ClockTime() = 0;
};

// The capture filter's device requests. Thread-safe: several clients' requests reach the driver
// as the stream class delivers them.
class DriverLink {
public:
    virtual ~DriverLink() = default;
    // The stream information: formats and the device's property sets.
    virtual NTSTATUS StreamInfo(DeviceDescription& description) = 0;
    // A device property get or set (SRB_GET/SET_DEVICE_PROPERTY): `property` is the property
    // record (KSPROPERTY and what the item adds), `value` the value buffer, sent and given
    // back; `returned` gets the driver's byte count.
    virtual NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property,
                              std::span<std::uint8_t> value, ULONG& returned) = 0;
    // The data intersection of the offered range: the driver's format lands in `format`.
    virtual NTSTATUS Intersect(const KS_DATARANGE_VIDEO& range, std::span<std::uint8_t> format, ULONG& returned) = 0;
    // Opens stream 0 with `format` (its frame interval set) and gives it a master clock. Null
    // with `status` and `error` set when that fails.
    virtual std::unique_ptr<StreamLink> OpenStream(const KS_DATAFORMAT_VIDEOINFOHEADER& format, NTSTATUS& status,
                                                   std::string& error) = 0;
};

}  // namespace capture
