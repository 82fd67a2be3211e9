// Header encoding and the checks every received header passes before its payload is read.
#include "user/device_protocol.h"

#include <cstring>

namespace devproto {

// Maps each HeaderCheck value to a short reason for logs and messages.
const char* HeaderCheckText(HeaderCheck check)
{
    switch (check) {
    case HeaderCheck::Ok: return "well-formed";
    case HeaderCheck::BadMagic: return "not a request (bad magic)";
    case HeaderCheck::UnknownOperation: return "unknown operation";
    case HeaderCheck::BadReserved: return "reserved field set";
    case HeaderCheck::Oversized: return "oversized length";
    }
    // Reached only for a value outside the listed enumerators, so a corrupt or newer code still
    // gets text.
    return "malformed";
}

// Returns null for any operation code that has no case here; DecodeRequestHeader uses this as its
// test of which operations exist.
const char* OperationName(std::uint16_t operation)
{
    switch (static_cast<Operation>(operation)) {
    case Operation::StoreQuery: return "store-query";
    case Operation::Cancel: return "cancel";
    case Operation::RegistryCreateKey: return "registry-create-key";
    case Operation::RegistryKeyExists: return "registry-key-exists";
    case Operation::RegistryRead: return "registry-read";
    case Operation::RegistryWrite: return "registry-write";
    case Operation::Create: return "create";
    case Operation::Close: return "close";
    case Operation::Read: return "read";
    case Operation::Write: return "write";
    case Operation::DeviceControl: return "device-control";
    case Operation::StreamInfo: return "stream-info";
    case Operation::DataIntersection: return "data-intersection";
    case Operation::OpenStream: return "open-stream";
    case Operation::CloseStream: return "close-stream";
    case Operation::SetState: return "set-state";
    case Operation::ReadData: return "read-data";
    case Operation::DeviceProperty: return "device-property";
    case Operation::StreamProperty: return "stream-property";
    case Operation::StreamTime: return "stream-time";
    }
    // A null result means the code is unknown: each listed operation has a non-null name.
    return nullptr;
}

// Checks run in a fixed order and the first failure decides the result. On success every header
// field has been checked, and both sizes are at most kMaxPayload before any payload is read.
HeaderCheck DecodeRequestHeader(std::span<const std::uint8_t> bytes, RequestHeader& header)
{
    // A buffer shorter than the header returns Oversized, the same result as a length over the
    // limit. Nothing is copied into header in that case.
    if (bytes.size() < sizeof header) return HeaderCheck::Oversized;
    // memcpy copies the raw bytes, so the header is read in host byte order and the bytes need no
    // alignment.
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.magic != kRequestMagic) return HeaderCheck::BadMagic;
    if (OperationName(header.operation) == nullptr) return HeaderCheck::UnknownOperation;
    if (header.reserved != 0) return HeaderCheck::BadReserved;
    // Both sizes are bounded, so a caller may size its input and output buffers from these fields.
    if (header.inputSize > kMaxPayload || header.outputSize > kMaxPayload) return HeaderCheck::Oversized;
    return HeaderCheck::Ok;
}

// `room` is the caller's output capacity. A reply claiming more output than either room or
// kMaxPayload is rejected, so the payload that follows always fits.
bool DecodeReplyHeader(std::span<const std::uint8_t> bytes, std::uint32_t room, ReplyHeader& header)
{
    if (bytes.size() < sizeof header) return false;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header.magic == kReplyMagic && header.outputSize <= kMaxPayload && header.outputSize <= room;
}

namespace {

// Writes a little-endian u16 count, then the bytes with no terminator. For example, "ab" becomes
// 02 00 'a' 'b'.
void PutText(std::vector<std::uint8_t>& bytes, const std::string& text)
{
    const auto length = static_cast<std::uint16_t>(text.size());
    bytes.push_back(static_cast<std::uint8_t>(length));
    bytes.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// Takes a u16-counted text of at most `limit` bytes, without NUL, from the front of `bytes`.
bool TakeText(std::span<const std::uint8_t>& bytes, std::size_t limit, std::string& text)
{
    if (bytes.size() < 2) return false;
    // Little-endian count: a first byte of 0x05 and a second of 0x01 give 5 + 256 = 261.
    const std::size_t length = bytes[0] | (bytes[1] << 8);
    // Checks `size - 2` only after the size is known to be at least 2, so the subtraction cannot
    // wrap.
    if (length > limit || bytes.size() - 2 < length) return false;
    text.assign(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    // An embedded NUL fails the whole text, so the result never holds a terminator in its middle.
    if (text.find('\0') != std::string::npos) return false;
    // Moves the caller's span past the count and the text, so the next TakeText reads the
    // following field.
    bytes = bytes.subspan(2 + length);
    return true;
}

}  // namespace

// Encodes key, then name, then (only with `withValue`) the type as 4 little-endian bytes and the
// raw data. The data carries no count of its own, because it runs to the end of the payload.
std::vector<std::uint8_t> EncodeRegistryRequest(const RegistryRequest& request, bool withValue)
{
    std::vector<std::uint8_t> bytes;
    PutText(bytes, request.key);
    PutText(bytes, request.name);
    if (withValue) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(request.type >> shift));
        bytes.insert(bytes.end(), request.data.begin(), request.data.end());
    }
    return bytes;
}

bool DecodeRegistryRequest(std::span<const std::uint8_t> bytes, bool withValue, RegistryRequest& request)
{
    // Clears the output first, so a failed decode never leaves fields from an earlier request.
    request = {};
    if (!TakeText(bytes, kMaxRegistryKey, request.key) || !TakeText(bytes, kMaxRegistryName, request.name))
        return false;
    // Without a value, both texts must use up the whole payload; trailing bytes fail.
    if (!withValue) return bytes.empty();
    // Everything after the 4 type bytes is data, and it may be at most kMaxRegistryData bytes. The
    // size is known to be at least 4 before the subtraction.
    if (bytes.size() < 4 || bytes.size() - 4 > kMaxRegistryData) return false;
    // The top byte is widened to u32 before the 24-bit shift, so a byte of 0x80 or more is not
    // shifted into the sign bit of an int.
    request.type = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    request.data.assign(bytes.begin() + 4, bytes.end());
    return true;
}

// The zero fills the reserved field, so with a listed operation and sizes within kMaxPayload this
// header passes DecodeRequestHeader.
RequestHeader MakeRequest(Operation operation, std::uint32_t code, std::uint32_t inputSize, std::uint32_t outputSize)
{
    return {kRequestMagic, static_cast<std::uint16_t>(operation), 0, code, inputSize, outputSize};
}

ReplyHeader MakeReply(std::int32_t status, std::uint32_t information, std::uint32_t outputSize)
{
    return {kReplyMagic, status, information, outputSize};
}

}  // namespace devproto
