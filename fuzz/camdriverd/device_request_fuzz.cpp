// libFuzzer target of the driver host's message decoder: a byte stream as a client sends it, cut
// into requests by their headers, each checked and (when well-formed) served by a capture session
// over a driver that answers every request, or by the registry service on a private store, so
// every payload check is reached.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "capture_session.h"
#include "refusal_log.h"
#include "registry/process_registry.h"
#include "registry_service.h"
#include "user/device_protocol.h"

namespace {

// A driver that answers at once; it fails the run if the session ever hands it a bad span.
class AnsweringDriver final : public capture::DriverLink {
    class Stream final : public capture::StreamLink {
        NTSTATUS SetState(KSSTATE state) override
        {
            return state <= KSSTATE_RUN ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        }
        capture::ReadResult Read(std::vector<std::uint8_t>& image, ULONG imageSize, std::chrono::milliseconds,
                                 const std::atomic<bool>*) override
        {
            image.assign(imageSize, 0x5A);
            capture::ReadResult result;
            result.status = STATUS_SUCCESS;
            result.dataUsed = imageSize;
            return result;
        }
        NTSTATUS Property(SRB_COMMAND, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                          ULONG& returned) override
        {
            return Touch(property, value, returned);
        }
        NTSTATUS Close() override { return STATUS_SUCCESS; }
        LONGLONG ClockTime() override { return 0; }
    };

public:
    static NTSTATUS Touch(std::span<const std::uint8_t> property, std::span<std::uint8_t> value, ULONG& returned)
    {
        if (property.size() < sizeof(KSPROPERTY)) std::abort();
        std::uint8_t sum = 0;
        for (std::uint8_t byte : property) sum = static_cast<std::uint8_t>(sum + byte);
        if (!value.empty()) std::memset(value.data(), sum, value.size());
        returned = static_cast<ULONG>(value.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS StreamInfo(capture::DeviceDescription& description) override
    {
        KS_DATARANGE_VIDEO range{};
        range.VideoInfoHeader.bmiHeader.biWidth = 32;
        range.VideoInfoHeader.bmiHeader.biHeight = 24;
        range.VideoInfoHeader.bmiHeader.biSizeImage = 32 * 24 * 3;
        description.formats.push_back(capture::FormatOfRange(range));
        return STATUS_SUCCESS;
    }
    NTSTATUS Property(SRB_COMMAND, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                      ULONG& returned) override
    {
        return Touch(property, value, returned);
    }
    NTSTATUS Intersect(const KS_DATARANGE_VIDEO&, std::span<std::uint8_t> format, ULONG& returned) override
    {
        if (!format.empty()) std::memset(format.data(), 0x11, format.size());
        returned = static_cast<ULONG>(format.size());
        return STATUS_SUCCESS;
    }
    std::unique_ptr<capture::StreamLink> OpenStream(const KS_DATAFORMAT_VIDEOINFOHEADER& format, NTSTATUS& status,
                                                    std::string&) override
    {
        // Frames of a client-chosen size are kept small here; the real driver checks the format.
        if (format.VideoInfoHeader.bmiHeader.biSizeImage > (1u << 16)) {
            status = STATUS_NO_MATCH;
            return nullptr;
        }
        status = STATUS_SUCCESS;
        return std::make_unique<Stream>();
    }
};

bool IsRegistryRequest(std::uint16_t operation)
{
    using devproto::Operation;
    const auto op = static_cast<Operation>(operation);
    return op == Operation::RegistryCreateKey || op == Operation::RegistryKeyExists || op == Operation::RegistryRead ||
           op == Operation::RegistryWrite;
}

// A registry request: the decoder accepts exactly the canonical encoding, and the service answers
// within the client's room, on a store of this run's own.
void ServeRegistry(const devproto::RequestHeader& header, std::span<const std::uint8_t> input)
{
    static const bool privateStore = [] {
        char folder[] = "/tmp/device_request_fuzz.XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        camdev::SetRegistryStorePath(std::string(folder) + "/registry.db");
        return true;
    }();
    (void)privateStore;
    const bool withValue = static_cast<devproto::Operation>(header.operation) == devproto::Operation::RegistryWrite;
    devproto::RegistryRequest request;
    if (devproto::DecodeRegistryRequest(input, withValue, request)) {
        const std::vector<std::uint8_t> again = devproto::EncodeRegistryRequest(request, withValue);
        if (again.size() != input.size() || !std::equal(again.begin(), again.end(), input.begin())) std::abort();
    }
    static camdriverd::RefusalLog refusals([](const std::string&) {});
    const camdriverd::RegistryAnswer answer = camdriverd::ServeRegistryRequest(
        static_cast<devproto::Operation>(header.operation), input, header.outputSize, 1000, "fuzz", refusals);
    if (answer.output.size() > header.outputSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AnsweringDriver driver;
    camdriverd::CaptureSession session(driver);
    const std::atomic<bool> cancel{false};
    std::span<const std::uint8_t> bytes(data, size);
    while (bytes.size() >= sizeof(devproto::RequestHeader)) {
        devproto::RequestHeader header{};
        if (devproto::DecodeRequestHeader(bytes, header) != devproto::HeaderCheck::Ok) break;
        bytes = bytes.subspan(sizeof header);
        // A message cut short never reaches a session.
        if (header.inputSize > bytes.size()) break;
        if (IsRegistryRequest(header.operation)) {
            ServeRegistry(header, bytes.first(header.inputSize));
            bytes = bytes.subspan(header.inputSize);
            continue;
        }
        const camdriverd::Response response = session.Handle(header, bytes.first(header.inputSize), cancel);
        // A session never offers more than the client has room for (a cut reply would lie).
        if (response.output.size() > header.outputSize) std::abort();
        bytes = bytes.subspan(header.inputSize);
    }
    session.End();
    return 0;
}
