// Header encoding and the checks every received header passes before its payload is read.
#include "user/device_protocol.h"

#include <cstring>

namespace devproto {

const char* HeaderCheckText(HeaderCheck check)
{
    switch (check) {
    case HeaderCheck::Ok: return "well-formed";
    case HeaderCheck::BadMagic: return "not a request (bad magic)";
    case HeaderCheck::UnknownOperation: return "unknown operation";
    case HeaderCheck::BadReserved: return "reserved field set";
    case HeaderCheck::Oversized: return "oversized length";
    }
    return "malformed";
}

const char* OperationName(std::uint16_t operation)
{
    switch (static_cast<Operation>(operation)) {
    case Operation::StoreQuery: return "store-query";
    case Operation::Cancel: return "cancel";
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
    return nullptr;
}

HeaderCheck DecodeRequestHeader(std::span<const std::uint8_t> bytes, RequestHeader& header)
{
    if (bytes.size() < sizeof header) return HeaderCheck::Oversized;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (header.magic != kRequestMagic) return HeaderCheck::BadMagic;
    if (OperationName(header.operation) == nullptr) return HeaderCheck::UnknownOperation;
    if (header.reserved != 0) return HeaderCheck::BadReserved;
    if (header.inputSize > kMaxPayload || header.outputSize > kMaxPayload) return HeaderCheck::Oversized;
    return HeaderCheck::Ok;
}

bool DecodeReplyHeader(std::span<const std::uint8_t> bytes, std::uint32_t room, ReplyHeader& header)
{
    if (bytes.size() < sizeof header) return false;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header.magic == kReplyMagic && header.outputSize <= kMaxPayload && header.outputSize <= room;
}

RequestHeader MakeRequest(Operation operation, std::uint32_t code, std::uint32_t inputSize, std::uint32_t outputSize)
{
    return {kRequestMagic, static_cast<std::uint16_t>(operation), 0, code, inputSize, outputSize};
}

ReplyHeader MakeReply(std::int32_t status, std::uint32_t information, std::uint32_t outputSize)
{
    return {kReplyMagic, status, information, outputSize};
}

}  // namespace devproto
