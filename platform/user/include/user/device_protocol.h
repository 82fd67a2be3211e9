// The request/reply protocol between the driver host (camdriverd) and its clients over a device
// socket: one request, then its reply, each a fixed header followed by at most kMaxPayload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace devproto {

// The largest buffer either side may send: a VGA frame with its records fits several times.
inline constexpr std::uint32_t kMaxPayload = 4u * 1024 * 1024;
inline constexpr std::uint32_t kRequestMagic = 0x51524443;  // "CDRQ"
inline constexpr std::uint32_t kReplyMagic = 0x50524443;    // "CDRP"

enum class Operation : std::uint16_t {
    // Any device socket.
    StoreQuery = 1,  // reply: the registry store path the host uses
    Cancel = 2,      // no reply: cancels the request in progress on this connection, if any
    // A device object of the driver's namespace (request packets).
    Create = 10,
    Close = 11,
    Read = 12,           // outputSize: bytes wanted
    Write = 13,          // input: the bytes
    DeviceControl = 14,  // code: control code; input; outputSize
    // The capture filter (stream-class requests).
    StreamInfo = 20,        // reply: the encoded stream description
    DataIntersection = 21,  // input: the offered data range; outputSize: the format buffer
    OpenStream = 22,        // input: the data format with its video-info header
    CloseStream = 23,
    SetState = 24,        // code: the next stream state
    ReadData = 25,        // outputSize: the frame buffer; reply: ReadDataRecord + image
    DeviceProperty = 26,  // code: get or set; input: PropertyRecord + property + value
    StreamProperty = 27,  // as DeviceProperty, on the open stream
    StreamTime = 28,      // reply: the stream's master-clock time (8 bytes)
};

#pragma pack(push, 1)
struct RequestHeader {
    std::uint32_t magic;
    std::uint16_t operation;
    std::uint16_t reserved;  // 0
    std::uint32_t code;
    std::uint32_t inputSize;   // bytes that follow
    std::uint32_t outputSize;  // bytes the client takes back at most
};
struct ReplyHeader {
    std::uint32_t magic;
    std::int32_t status;        // NTSTATUS
    std::uint32_t information;  // the request's byte count
    std::uint32_t outputSize;   // bytes that follow
};
// In front of a property request's bytes: how many of them are the property record.
struct PropertyRecord {
    std::uint32_t propertySize;
};
// In front of the image of a ReadData reply.
struct ReadDataRecord {
    std::uint32_t optionsFlags;
    std::uint32_t dataUsed;
    std::int64_t presentationTime;
    std::int64_t pictureNumber;
    std::int64_t dropCount;
};
#pragma pack(pop)
static_assert(sizeof(RequestHeader) == 20);
static_assert(sizeof(ReplyHeader) == 16);
static_assert(sizeof(ReadDataRecord) == 32);

enum class HeaderCheck { Ok, BadMagic, UnknownOperation, BadReserved, Oversized };
// Words for a log line ("oversized length").
const char* HeaderCheckText(HeaderCheck check);

// Decodes and checks the header at the start of `bytes` (at least sizeof(RequestHeader)).
HeaderCheck DecodeRequestHeader(std::span<const std::uint8_t> bytes, RequestHeader& header);
// A reply header is accepted when it is well-formed and carries no more than `room` bytes.
bool DecodeReplyHeader(std::span<const std::uint8_t> bytes, std::uint32_t room, ReplyHeader& header);

RequestHeader MakeRequest(Operation operation, std::uint32_t code, std::uint32_t inputSize, std::uint32_t outputSize);
ReplyHeader MakeReply(std::int32_t status, std::uint32_t information, std::uint32_t outputSize);

// The name of an operation for log lines.
const char* OperationName(std::uint16_t operation);

}  // namespace devproto
