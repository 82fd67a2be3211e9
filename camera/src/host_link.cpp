// Host side of a simulated camera for tests and tools.
#include "camera/host_link.h"

#include <algorithm>

#include "camera/wire_format.h"

namespace camera {
namespace {
// Polls are paced by advancing the injected clock 1 ms at a time. The busy wait therefore gives up
// after about 0.5 s of clock time, and the response wait after about 1 s.
constexpr Micros kPollWait{1000};
constexpr unsigned kBusyPolls = 500;
constexpr unsigned kReadyPolls = 1000;
// Request types for vendor requests addressed to an interface: 0x41 goes host to device and 0xC1
// device to host.
constexpr std::uint8_t kVendorWrite = 0x41;
constexpr std::uint8_t kVendorRead = 0xC1;
}  // namespace

// Packs an 8-byte USB setup packet with value, index and length little-endian. For example, a
// value of 0x0134 becomes the bytes 0x34, 0x01. The length field is the data span's size cut to 16
// bits.
TransferResult HostLink::control(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 std::span<std::uint8_t> data)
{
    const auto length = static_cast<std::uint16_t>(data.size());
    const std::array<std::uint8_t, 8> setup = {type,
                                               request,
                                               static_cast<std::uint8_t>(value & 0xFF),
                                               static_cast<std::uint8_t>(value >> 8),
                                               static_cast<std::uint8_t>(index & 0xFF),
                                               static_cast<std::uint8_t>(index >> 8),
                                               static_cast<std::uint8_t>(length & 0xFF),
                                               static_cast<std::uint8_t>(length >> 8)};
    return camera_.control(setup, data);
}

bool HostLink::writeRegisters(std::uint16_t address, std::span<const std::uint8_t> bytes)
{
    // The register bytes are copied because `control` takes a mutable span.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    return control(kVendorWrite, 0x08, address, 0, copy).ok();
}

// Reads the interpreter's one-byte status through the status selector. A failed transfer gives
// nullopt, which the polling loops treat as the end of the exchange.
std::optional<std::uint8_t> HostLink::readStatus()
{
    std::array<std::uint8_t, 1> value{};
    if (!control(kVendorRead, 0x00, command::kStatusSelector, 0, value).ok()) return std::nullopt;
    return value[0];
}

std::optional<CommandResponse> HostLink::readResponse()
{
    CommandResponse response{};
    if (!control(kVendorRead, 0x00, command::kResponseSelector, 0, response).ok()) return std::nullopt;
    return response;
}

// Each pass waits for the busy bit to clear, writes the command, waits for response-ready and then
// reads the response. The poll counters and `sent` record how far a failed exchange got, and `ok`
// is set only when a usable response arrives.
HostLink::Exchange HostLink::exchange(const CommandPacket& packet)
{
    Exchange result;
    for (;;) {
        auto status = readStatus();
        unsigned waits = 0;
        while (status && (*status & command::kBusy)) {
            if (++waits > kBusyPolls) return result;
            ++result.busyPolls;
            clock_.advance(kPollWait);
            status = readStatus();
        }
        if (!status) return result;
        std::array<std::uint8_t, 6> bytes = packet;
        // The outcome of the command write is not checked. `sent` only records that the write was
        // attempted.
        control(kVendorWrite, 0x08, command::kCommandSelector, 0, bytes);
        result.sent = true;
        status = readStatus();
        waits = 0;
        while (status && !(*status & command::kResponseReady)) {
            if (++waits > kReadyPolls) return result;
            ++result.readyPolls;
            clock_.advance(kPollWait);
            status = readStatus();
        }
        if (!status) return result;
        const auto response = readResponse();
        if (!response) return result;
        result.response = *response;
        // A response that begins with the snapshot answer is counted and the whole loop runs
        // again. The same command is resent until some other response arrives or a wait runs out.
        if (response->at(0) != command::kSnapshotAnswer) {
            result.ok = true;
            return result;
        }
        ++result.snapshotAnswers;
    }
}

// Only a response whose first byte is the command byte with the echo bit set is accepted. Its
// three result bytes are returned.
std::optional<std::array<std::uint8_t, 3>> HostLink::request(const CommandPacket& packet)
{
    const Exchange e = exchange(packet);
    if (!e.ok || e.response[0] != (packet[0] | command::kEchoBit)) return std::nullopt;
    return std::array<std::uint8_t, 3>{e.response[1], e.response[2], e.response[3]};
}

// Sends a command without waiting for or reading any response. It fails if the busy bit is still
// set after the poll limit, or if the status read fails.
bool HostLink::post(const CommandPacket& packet)
{
    auto status = readStatus();
    for (unsigned waits = 0; status && (*status & command::kBusy) && waits < kBusyPolls; ++waits) {
        clock_.advance(kPollWait);
        status = readStatus();
    }
    if (!status || (*status & command::kBusy)) return false;
    std::array<std::uint8_t, 6> bytes = packet;
    return control(kVendorWrite, 0x08, command::kCommandSelector, 0, bytes).ok();
}

// Sends the standard SET_CONFIGURATION for configuration 1, then SET_INTERFACE for `alternate` on
// interface 0. Request type 0x01 addresses an interface. The second request is skipped if the
// first fails.
bool HostLink::configure(std::uint8_t alternate)
{
    return control(0x00, 0x09, 1, 0, {}).ok() && control(0x01, 0x0B, alternate, 0, {}).ok();
}

// The steps run in order and stop at the first failure. The simulated camera begins streaming once
// both PC mode and a resolution are set. Writing 0xA1 or 0xA0 to register 0x134 selects compressed
// or uncompressed frames.
bool HostLink::startVideo(std::uint8_t resolutionCode, std::uint8_t alternate, bool compressed)
{
    const std::uint8_t compress = compressed ? 0xA1 : 0xA0;
    return configure(alternate) && request({command::kDualModeSetting, 1, 0, 0, 0, 0}) &&
           request({command::kSetResolution, resolutionCode, 0, 0, 0, 0}) &&
           writeRegisters(0x134, std::span<const std::uint8_t>(&compress, 1));
}

// Asks for the padded size in chunks of at most 4096 bytes, over no more than 1000 transfers. A
// failed transfer ends the loop early, and the result is cut to the bytes actually received.
std::vector<std::uint8_t> HostLink::readBulk(std::size_t size)
{
    constexpr std::size_t kChunk = 4096;
    constexpr int kMaxReads = 1000;
    std::vector<std::uint8_t> out(paddedSize(size));
    std::size_t got = 0;
    for (int reads = 0; got < out.size() && reads < kMaxReads; ++reads) {
        const std::size_t ask = std::min(out.size() - got, kChunk);
        const TransferResult r = camera_.bulkIn(endpoint::kBulkIn, std::span(out).subspan(got, ask));
        if (!r.ok()) break;
        got += r.length;
    }
    out.resize(got);
    return out;
}

}  // namespace camera
