// The capture requests of an in-process driver: stream information, properties, data
// intersection and the stream, each a stream-class request through the port.
#include "capture_client/embedded_link.h"

#include <cstring>

#include "driver/port_contract.h"
#include "driver_host/status_text.h"

namespace capture {
namespace {

using driverhost::kRequestLimit;
using driverhost::StatusText;

// The buffers one read hands to the driver; they stay alive with an abandoned read.
struct ReadBuffers {
    CaptureHeader header{};  // the stream header followed by the frame-information record
    std::vector<std::uint8_t> image;
};

// A property request's own copies of the property record and value buffer (8-byte aligned, as
// the records are); they stay alive with an abandoned request.
struct PropertyExchange {
    // Each size is rounded up to whole 8-byte words; for example, a 28-byte property takes 4 words
    // (32 bytes) with a zeroed tail.
    std::vector<std::uint64_t> property;
    std::vector<std::uint64_t> value;
    STREAM_PROPERTY_DESCRIPTOR descriptor{};
};

std::shared_ptr<PropertyExchange> NewExchange(std::span<const std::uint8_t> property, std::span<std::uint8_t> value)
{
    auto exchange = std::make_shared<PropertyExchange>();
    exchange->property.assign((property.size() + 7) / 8, 0);
    exchange->value.assign((value.size() + 7) / 8, 0);
    if (!property.empty()) std::memcpy(exchange->property.data(), property.data(), property.size());
    if (!value.empty()) std::memcpy(exchange->value.data(), value.data(), value.size());
    // The driver is told the original byte lengths, not the rounded ones; the second field is left
    // 0.
    exchange->descriptor = {reinterpret_cast<KSPROPERTY*>(exchange->property.data()), 0, exchange->value.data(),
                            static_cast<ULONG>(property.size()), static_cast<ULONG>(value.size())};
    return exchange;
}

NTSTATUS RunProperty(driverhost::DriverHost& host, std::unique_ptr<kernel::StreamRequest> request,
                     std::span<const std::uint8_t> property, std::span<std::uint8_t> value, ULONG& returned)
{
    returned = 0;
    // A property shorter than a KSPROPERTY header is refused before any request is made, with
    // `returned` left 0.
    if (property.size() < sizeof(KSPROPERTY)) return STATUS_INVALID_PARAMETER;
    auto exchange = NewExchange(property, value);
    request->srb.CommandData.PropertyInfo = &exchange->descriptor;
    // Passing `exchange` to Run keeps the copies alive if the request is abandoned. Run then nulls
    // `request`, and this function returns with `returned` still 0.
    const NTSTATUS status = host.Run(request, kRequestLimit, exchange);
    if (request == nullptr) return status;
    returned = request->srb.ActualBytesTransferred;
    // On success the whole value buffer is copied back whatever `returned` says; a failed request
    // leaves the caller's buffer untouched.
    if (NT_SUCCESS(status) && !value.empty()) std::memcpy(value.data(), exchange->value.data(), value.size());
    return status;
}

bool IsPropertyCommand(SRB_COMMAND command, SRB_COMMAND get, SRB_COMMAND set)
{
    return command == get || command == set;
}

// One opened capture stream, with the master clock it was given; destruction closes it.
class EmbeddedStream final : public StreamLink {
public:
    EmbeddedStream(driverhost::DriverHost& host, HW_STREAM_OBJECT* stream) : host_(host), stream_(stream) {}
    ~EmbeddedStream() override { Close(); }

    NTSTATUS Open(KS_DATAFORMAT_VIDEOINFOHEADER format, std::string& error)
    {
        // The format is copied into shared storage so it outlives an abandoned open request.
        auto opened = std::make_shared<KS_DATAFORMAT_VIDEOINFOHEADER>(format);
        auto request = host_.NewStreamRequest(stream_, SRB_OPEN_STREAM);
        request->srb.CommandData.OpenFormat = &opened->DataFormat;
        NTSTATUS status = host_.Run(request, kRequestLimit, opened);
        if (!NT_SUCCESS(status)) {
            error = "the driver did not open the stream: " + StatusText(status);
            return status;
        }
        open_ = true;
        // A graph hands its clock to the pin: frames then carry presentation times.
        clock_ = host_.port().NewMasterClock();
        auto clock = host_.NewStreamRequest(stream_, SRB_INDICATE_MASTER_CLOCK);
        clock->srb.CommandData.MasterClockHandle = clock_;
        status = host_.Run(clock);
        // The stream stays marked open when the clock is refused. OpenStream then drops it, and
        // the destructor sends the close.
        if (!NT_SUCCESS(status)) error = "the driver refused the master clock: " + StatusText(status);
        return status;
    }

    NTSTATUS SetState(KSSTATE state) override
    {
        auto request = host_.NewStreamRequest(stream_, SRB_SET_STREAM_STATE);
        request->srb.CommandData.StreamState = state;
        return host_.Run(request);
    }

    ReadResult Read(std::vector<std::uint8_t>& image, ULONG imageSize, std::chrono::milliseconds limit,
                    const std::atomic<bool>* cancel) override
    {
        auto buffers = std::make_shared<ReadBuffers>();
        // Reuses the caller's allocation. Until the swap back, the caller holds the fresh, empty
        // vector, which is what it is left with if the read is abandoned.
        buffers->image.swap(image);
        buffers->image.assign(imageSize, 0);
        KSSTREAM_HEADER& header = buffers->header.header;
        // The size covers the frame-information record after the stream header, so the driver
        // fills both.
        header.Size = sizeof(CaptureHeader);
        header.FrameExtent = imageSize;
        header.Data = buffers->image.data();
        auto request = host_.NewStreamRequest(stream_, SRB_READ_DATA);
        request->srb.CommandData.DataBufferArray = &header;
        request->srb.NumberOfBuffers = 1;
        request->srb.NumberOfBytesToTransfer = sizeof(CaptureHeader);
        ReadResult result;
        result.status = host_.Run(request, limit, buffers, cancel);
        if (request == nullptr) return result;  // abandoned: the buffers stay with the host
        // A DataUsed larger than the buffer is reported as 0 bytes.
        result.dataUsed = header.DataUsed <= imageSize ? header.DataUsed : 0;
        result.optionsFlags = header.OptionsFlags;
        result.presentationTime = header.PresentationTime.Time;
        result.pictureNumber = buffers->header.frameInfo.PictureNumber;
        result.dropCount = buffers->header.frameInfo.DropCount;
        image.swap(buffers->image);
        return result;
    }

    NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                      ULONG& returned) override
    {
        returned = 0;
        // Only the stream get and set commands are passed on; device commands go through
        // EmbeddedLink::Property.
        if (!IsPropertyCommand(command, SRB_GET_STREAM_PROPERTY, SRB_SET_STREAM_PROPERTY))
            return STATUS_INVALID_PARAMETER;
        return RunProperty(host_, host_.NewStreamRequest(stream_, command), property, value, returned);
    }

    NTSTATUS Close() override
    {
        if (!open_) return STATUS_SUCCESS;
        // Cleared before the request, so the destructor after an explicit Close sends nothing
        // more.
        open_ = false;
        auto request = host_.NewStreamRequest(stream_, SRB_CLOSE_STREAM);
        return host_.Run(request);
    }

    LONGLONG ClockTime() override
    {
        HW_TIME_CONTEXT context{};
        context.Function = TIME_GET_STREAM_TIME;
        // Asks the master clock handed over in Open for the current stream time.
        StreamClassQueryMasterClockSync(clock_, &context);
        return static_cast<LONGLONG>(context.Time);
    }

private:
    driverhost::DriverHost& host_;
    HW_STREAM_OBJECT* stream_;
    HANDLE clock_ = nullptr;
    bool open_ = false;
};

}  // namespace

NTSTATUS EmbeddedLink::StreamInfo(DeviceDescription& description)
{
    // The driver writes the stream header and one stream information record.
    auto received = std::make_shared<HW_STREAM_DESCRIPTOR>();
    auto request = host_.NewDeviceRequest(SRB_GET_STREAM_INFO);
    request->srb.CommandData.StreamBuffer = received.get();
    request->srb.NumberOfBytesToTransfer = sizeof(HW_STREAM_DESCRIPTOR);
    const NTSTATUS status = host_.Run(request, kRequestLimit, received);
    if (!NT_SUCCESS(status)) return status;
    const HW_STREAM_DESCRIPTOR descriptor = *received;
    // Cleared only after the request succeeds, so on STATUS_NO_MATCH the caller gets an empty
    // description.
    description = {};
    const HW_STREAM_INFORMATION& info = descriptor.StreamInfo;
    if (descriptor.StreamHeader.NumberOfStreams < 1 || info.StreamFormatsArray == nullptr) return STATUS_NO_MATCH;
    for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
        const KS_DATARANGE_VIDEO* range = info.StreamFormatsArray[i];
        // Null entries in the format array are skipped.
        if (range == nullptr) continue;
        description.formats.push_back(FormatOfRange(*range));
    }
    // Unlike a decoded description, these pointers refer to the driver's own property arrays and
    // are not copied.
    description.propertySets = descriptor.StreamHeader.DevicePropertiesArray;
    description.propertySetCount = descriptor.StreamHeader.NumDevPropArrayEntries;
    return STATUS_SUCCESS;
}

NTSTATUS EmbeddedLink::Property(SRB_COMMAND command, std::span<const std::uint8_t> property,
                                std::span<std::uint8_t> value, ULONG& returned)
{
    returned = 0;
    if (!IsPropertyCommand(command, SRB_GET_DEVICE_PROPERTY, SRB_SET_DEVICE_PROPERTY)) return STATUS_INVALID_PARAMETER;
    return RunProperty(host_, host_.NewDeviceRequest(command), property, value, returned);
}

NTSTATUS EmbeddedLink::Intersect(const KS_DATARANGE_VIDEO& range, std::span<std::uint8_t> format, ULONG& returned)
{
    // Holds the range copy, the intersect record and an 8-byte-aligned output buffer, all kept
    // alive with an abandoned request.
    struct Exchange {
        KS_DATARANGE_VIDEO range{};
        STREAM_DATA_INTERSECT_INFO info{};
        std::vector<std::uint64_t> buffer;
    };
    returned = 0;
    auto exchange = std::make_shared<Exchange>();
    exchange->range = range;
    exchange->buffer.assign((format.size() + 7) / 8, 0);
    // Stream 0, the offered range, and the output buffer with its size in bytes.
    exchange->info = {0, &exchange->range.DataRange, exchange->buffer.data(), static_cast<ULONG>(format.size())};
    auto request = host_.NewDeviceRequest(SRB_GET_DATA_INTERSECTION);
    request->srb.CommandData.IntersectInfo = &exchange->info;
    const NTSTATUS status = host_.Run(request, kRequestLimit, exchange);
    if (request == nullptr) return status;
    returned = request->srb.ActualBytesTransferred;
    // As with properties, the whole buffer is copied back only on success.
    if (NT_SUCCESS(status) && !format.empty()) std::memcpy(format.data(), exchange->buffer.data(), format.size());
    return status;
}

std::unique_ptr<StreamLink> EmbeddedLink::OpenStream(const KS_DATAFORMAT_VIDEOINFOHEADER& format, NTSTATUS& status,
                                                     std::string& error)
{
    // Asks the port for stream object 0. When Open fails, the returned pointer is dropped here and
    // the destructor closes whatever Open did open.
    auto stream = std::make_unique<EmbeddedStream>(host_, host_.port().NewStreamObject(0));
    status = stream->Open(format, error);
    if (!NT_SUCCESS(status)) return nullptr;
    return stream;
}

}  // namespace capture
