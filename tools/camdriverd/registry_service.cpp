// The registry requests of clients, on the host's store.
#include "registry_service.h"

#include <cstring>

#include "registry/process_registry.h"
#include "user/camera_registry.h"

namespace camdriverd {
namespace {

using devproto::Operation;
using devproto::RegistryAccess;

// The three named operations map to their own accesses; every other operation is taken as a write.
RegistryAccess AccessOf(Operation operation)
{
    switch (operation) {
    case Operation::RegistryCreateKey: return RegistryAccess::CreateKey;
    case Operation::RegistryKeyExists: return RegistryAccess::KeyExists;
    case Operation::RegistryRead: return RegistryAccess::Read;
    default: return RegistryAccess::Write;
    }
}

const char* Words(RegistryAccess access)
{
    switch (access) {
    case RegistryAccess::CreateKey: return "key creation";
    case RegistryAccess::KeyExists: return "key look-up";
    case RegistryAccess::Read: return "read";
    case RegistryAccess::Write: return "write";
    }
    // Reached only for a value outside the four enumerators.
    return "use";
}

// What a log line may show of a client's name: printable ASCII, at most 80 characters.
std::string Printable(const std::string& text)
{
    std::string shown;
    // The cut to 80 comes before the replacement, and each byte outside 0x20..0x7E, multibyte
    // UTF-8 included, becomes '?': "a\tb" shows as "a?b".
    for (char c : text.substr(0, 80)) shown += c >= 0x20 && c < 0x7F ? c : '?';
    return shown;
}

}  // namespace

RegistryAnswer ServeRegistryRequest(Operation operation, std::span<const std::uint8_t> input, std::uint32_t outputSize,
                                    uid_t uid, const std::string& who, RefusalLog& refusals)
{
    const RegistryAccess access = AccessOf(operation);
    devproto::RegistryRequest request;
    // Only writes carry a value to decode. A request that does not decode answers
    // INVALID_PARAMETER with no log line; a decoded one outside what the camera library uses is
    // logged through the rate-limited refusal log.
    if (!devproto::DecodeRegistryRequest(input, access == RegistryAccess::Write, request))
        return {STATUS_INVALID_PARAMETER, 0, {}};
    if (!devproto::CameraRegistryAllows(access, request.key, request.name, request.type, request.data)) {
        refusals.Refused(uid, "registry " + std::string(Words(access)) + " of " + who + ": " + Printable(request.key) +
                                  (request.name.empty() ? "" : " \\ " + Printable(request.name)) +
                                  " is not a value the camera library uses");
        return {STATUS_ACCESS_DENIED, 0, {}};
    }
    const auto store = camdev::ProcessRegistryStore();
    RegistryAnswer answer;
    switch (access) {
    case RegistryAccess::CreateKey: {
        bool created = false;
        answer.status = store->CreateKey(request.key, &created);
        // information says whether the key was made now (1) or already existed (0).
        answer.information = created ? 1 : 0;
        break;
    }
    // KeyExists answers with the store's status alone.
    case RegistryAccess::KeyExists: answer.status = store->KeyExists(request.key); break;
    case RegistryAccess::Read: {
        camdev::RegistryValue value;
        answer.status = store->ReadValue(request.key, request.name, &value);
        if (!NT_SUCCESS(answer.status)) break;
        // A read answers with the value's type as four bytes in host order, then its data: a
        // 4-byte value needs an outputSize of 8, and 7 gets BUFFER_TOO_SMALL with no output. An
        // empty value answers with the type alone.
        if (4 + value.data.size() > outputSize) return {STATUS_BUFFER_TOO_SMALL, 0, {}};
        answer.output.resize(4 + value.data.size());
        std::memcpy(answer.output.data(), &value.type, 4);
        if (!value.data.empty()) std::memcpy(answer.output.data() + 4, value.data.data(), value.data.size());
        answer.information = static_cast<std::uint32_t>(answer.output.size());
        break;
    }
    case RegistryAccess::Write:
        answer.status =
            store->WriteValue(request.key, request.name, request.type, request.data.data(), request.data.size());
        break;
    }
    return answer;
}

}  // namespace camdriverd
