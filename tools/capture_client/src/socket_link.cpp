// Capture requests as messages on the driver host's capture socket.
#include "capture_client/socket_link.h"

#include <errno.h>

#include <cstring>

#include "capture_client/description_codec.h"
#include "driver_host/status_text.h"
#include "user/socket_io.h"

namespace capture {
namespace {

using devproto::Operation;

// Room for the encoded stream description.
constexpr std::size_t kDescriptionRoom = 64 * 1024;

// Views the raw bytes of a value so that fixed-layout records, such as the data range and the
// format, can be sent as message bodies.
std::span<const std::uint8_t> BytesOf(const auto& value)
{
    return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

NTSTATUS Send(devproto::DeviceConnection& connection, Operation operation, std::uint32_t code,
              std::span<const std::uint8_t> input, std::span<std::uint8_t> output, devproto::Reply& reply,
              const std::atomic<bool>* cancel = nullptr)
{
    // When Transact returns false the result is STATUS_DEVICE_NOT_CONNECTED; otherwise the
    // driver's own status comes from the reply.
    if (!connection.Transact(operation, code, input, output, reply, cancel)) return STATUS_DEVICE_NOT_CONNECTED;
    return reply.status;
}

// A stream view over the same connection as the SocketLink that opened it, where each call is one
// request and reply on that connection; destroying it closes the stream.
class SocketStream final : public StreamLink {
public:
    explicit SocketStream(std::shared_ptr<devproto::DeviceConnection> connection) : connection_(std::move(connection))
    {}
    ~SocketStream() override { Close(); }

    NTSTATUS SetState(KSSTATE state) override
    {
        devproto::Reply reply;
        return Send(*connection_, Operation::SetState, static_cast<std::uint32_t>(state), {}, {}, reply);
    }

    ReadResult Read(std::vector<std::uint8_t>& image, ULONG imageSize, std::chrono::milliseconds limit,
                    const std::atomic<bool>* cancel) override
    {
        ReadResult result;
        // The reply buffer holds the ReadDataRecord followed by up to imageSize image bytes; it is
        // kept as a member so that repeated reads reuse the allocation.
        received_.resize(sizeof(devproto::ReadDataRecord) + imageSize);
        devproto::Reply reply;
        // The wait limit travels in the message's code field as a count of milliseconds, for
        // example 2000 for 2 s.
        result.status = Send(*connection_, Operation::ReadData, static_cast<std::uint32_t>(limit.count()), {},
                             received_, reply, cancel);
        // The image is zeroed to imageSize before anything else, so a short or failed reply still
        // leaves a full-size buffer; a reply without a whole record sets only the status.
        image.assign(imageSize, 0);
        if (reply.outputSize < sizeof(devproto::ReadDataRecord)) return result;
        devproto::ReadDataRecord record{};
        std::memcpy(&record, received_.data(), sizeof record);
        // The image bytes are whatever follows the record, so a reply of the record's size plus
        // 1000 bytes copies 1000 bytes.
        const std::size_t imageBytes = reply.outputSize - sizeof record;
        std::memcpy(image.data(), received_.data() + sizeof record, imageBytes);
        // A dataUsed that claims more bytes than arrived is reported as 0, so callers never use
        // bytes beyond what was copied.
        result.dataUsed = record.dataUsed <= imageBytes ? record.dataUsed : 0;
        result.optionsFlags = record.optionsFlags;
        result.presentationTime = record.presentationTime;
        result.pictureNumber = record.pictureNumber;
        result.dropCount = record.dropCount;
        return result;
    }

    NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                      ULONG& returned) override
    {
        return SocketProperty(*connection_, Operation::StreamProperty, command, property, value, returned);
    }

    NTSTATUS Close() override
    {
        // closed_ makes Close run once: an explicit Close followed by the destructor sends
        // CloseStream a single time.
        if (closed_) return STATUS_SUCCESS;
        closed_ = true;
        devproto::Reply reply;
        return Send(*connection_, Operation::CloseStream, 0, {}, {}, reply);
    }

    LONGLONG ClockTime() override
    {
        LONGLONG time = 0;
        devproto::Reply reply;
        const NTSTATUS status = Send(*connection_, Operation::StreamTime, 0, {},
                                     {reinterpret_cast<std::uint8_t*>(&time), sizeof time}, reply);
        // Returns 0 when there is no time to report, that is, when the request failed or the reply
        // is not exactly one LONGLONG.
        return NT_SUCCESS(status) && reply.outputSize == sizeof time ? time : 0;
    }

private:
    std::shared_ptr<devproto::DeviceConnection> connection_;
    std::vector<std::uint8_t> received_;  // the reply of a read: its record, then the image
    bool closed_ = false;
};

}  // namespace

// Packs a single input message: a PropertyRecord carrying the property's length, then the property
// bytes, then the value's current bytes; for example, a 24-byte property and a 40-byte value send
// the record plus 64 bytes. The same value span receives the driver's output, and returned takes
// reply.information whatever the status.
NTSTATUS SocketProperty(devproto::DeviceConnection& connection, devproto::Operation operation, SRB_COMMAND command,
                        std::span<const std::uint8_t> property, std::span<std::uint8_t> value, ULONG& returned)
{
    returned = 0;
    const devproto::PropertyRecord record{static_cast<std::uint32_t>(property.size())};
    std::vector<std::uint8_t> input(sizeof record + property.size() + value.size());
    std::memcpy(input.data(), &record, sizeof record);
    if (!property.empty()) std::memcpy(input.data() + sizeof record, property.data(), property.size());
    if (!value.empty()) std::memcpy(input.data() + sizeof record + property.size(), value.data(), value.size());
    devproto::Reply reply;
    const NTSTATUS status = Send(connection, operation, command, input, value, reply);
    returned = reply.information;
    return status;
}

std::unique_ptr<SocketLink> SocketLink::Connect(const std::string& runtimeDir, std::string& error, bool& missing)
{
    int failure = 0;
    std::shared_ptr<devproto::DeviceConnection> connection =
        devproto::DeviceConnection::Connect(runtimeDir, devproto::kCaptureSocket, failure);
    // missing separates "no host listening" (socket absent, connection refused, or a path part
    // that is not a directory) from other failures; it is set only when no connection was made.
    missing = !connection && (failure == ENOENT || failure == ECONNREFUSED || failure == ENOTDIR);
    if (!connection) {
        error = "no driver host at " + runtimeDir + "/" + devproto::kCaptureSocket + ": " + std::strerror(failure);
        return nullptr;
    }
    return std::unique_ptr<SocketLink>(new SocketLink(std::move(connection)));
}

NTSTATUS SocketLink::StreamInfo(DeviceDescription& description)
{
    // 64 KiB of room is reserved, but only reply.outputSize bytes are decoded; a description that
    // does not decode becomes STATUS_NO_MATCH.
    std::vector<std::uint8_t> bytes(kDescriptionRoom);
    devproto::Reply reply;
    const NTSTATUS status = Send(*connection_, Operation::StreamInfo, 0, {}, bytes, reply);
    if (!NT_SUCCESS(status)) return status;
    return DecodeDescription({bytes.data(), reply.outputSize}, description) ? STATUS_SUCCESS : STATUS_NO_MATCH;
}

NTSTATUS SocketLink::Property(SRB_COMMAND command, std::span<const std::uint8_t> property,
                              std::span<std::uint8_t> value, ULONG& returned)
{
    return SocketProperty(*connection_, Operation::DeviceProperty, command, property, value, returned);
}

NTSTATUS SocketLink::Intersect(const KS_DATARANGE_VIDEO& range, std::span<std::uint8_t> format, ULONG& returned)
{
    devproto::Reply reply;
    // The range struct goes as raw bytes, the format span receives the reply, and returned takes
    // the reply's information count whatever the status.
    const NTSTATUS status = Send(*connection_, Operation::DataIntersection, 0, BytesOf(range), format, reply);
    returned = reply.information;
    return status;
}

std::unique_ptr<StreamLink> SocketLink::OpenStream(const KS_DATAFORMAT_VIDEOINFOHEADER& format, NTSTATUS& status,
                                                   std::string& error)
{
    devproto::Reply reply;
    status = Send(*connection_, Operation::OpenStream, 0, BytesOf(format), {}, reply);
    if (!NT_SUCCESS(status)) {
        error = "the driver did not open the stream: " + driverhost::StatusText(status);
        return nullptr;
    }
    // The stream shares connection_ through the shared_ptr, so the connection lives as long as
    // either object does.
    return std::make_unique<SocketStream>(connection_);
}

NTSTATUS SocketLink::StorePath(std::string& path)
{
    path.clear();
    // The path comes back as raw bytes, up to 4096 of them; path holds exactly outputSize bytes
    // and stays empty when the request fails.
    std::vector<std::uint8_t> bytes(4096);
    devproto::Reply reply;
    const NTSTATUS status = Send(*connection_, Operation::StoreQuery, 0, {}, bytes, reply);
    if (NT_SUCCESS(status)) path.assign(bytes.begin(), bytes.begin() + reply.outputSize);
    return status;
}

}  // namespace capture
