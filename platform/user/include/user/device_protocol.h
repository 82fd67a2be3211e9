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

// A host that refuses a connection sends one reply before it reads anything, and closes the
// connection; its status says why.
inline constexpr std::int32_t kRefusedNotAllowed = static_cast<std::int32_t>(0xC0000022);  // STATUS_ACCESS_DENIED
// Busy: it serves as many connections as it allows, of this user or in all.
inline constexpr std::int32_t kRefusedBusy = static_cast<std::int32_t>(0xC000011F);  // STATUS_TOO_MANY_OPENED_FILES

enum class Operation : std::uint16_t {
    // Any device socket.
    StoreQuery = 1,  // reply: the registry store path the host uses
    Cancel = 2,      // no reply: cancels the request in progress on this connection, if any
    // Registry calls of a client on the host's store (input: a RegistryRequest). The host carries
    // out only the keys and values the camera library uses.
    RegistryCreateKey = 3,  // reply information: 1 when the key is new
    RegistryKeyExists = 4,
    RegistryRead = 5,   // reply: the value's type (4 bytes), then its data
    RegistryWrite = 6,  // the request carries type and data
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

// A registry request's payload: u16 key length, the stored key path ("MACHINE\\SOFTWARE\\..."),
// u16 name length, the value name, then for a write u32 type and the data (the rest).
inline constexpr std::size_t kMaxRegistryKey = 512;
inline constexpr std::size_t kMaxRegistryName = 255;
inline constexpr std::size_t kMaxRegistryData = 4096;
struct RegistryRequest {
    std::string key;
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};
std::vector<std::uint8_t> EncodeRegistryRequest(const RegistryRequest& request, bool withValue);
// False when the bytes are not one well-formed request (lengths beyond the limits or the bytes,
// a NUL in a name, trailing bytes where no value belongs).
bool DecodeRegistryRequest(std::span<const std::uint8_t> bytes, bool withValue, RegistryRequest& request);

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
