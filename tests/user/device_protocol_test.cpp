// The device-socket protocol's header checks, the runtime directory every program agrees on, and
// the Win32 errors the device-file calls give for the driver's statuses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "kernel/ntstatus.h"
#include "user/device_protocol.h"
#include "user/device_socket_name.h"
#include "user/socket_io.h"
#include "user/status_errors.h"

namespace {

using devproto::HeaderCheck;
using devproto::Operation;

// The raw bytes of a header, exactly as the decoder would receive them from a socket.
std::vector<std::uint8_t> Bytes(const devproto::RequestHeader& header)
{
    std::vector<std::uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

TEST(DeviceProtocol, RequestHeadersAreCheckedBeforeTheirPayload)
{
    struct Case {
        const char* what;
        devproto::RequestHeader header;
        HeaderCheck expected;
    };
    // Each case starts from the same well-formed DeviceControl request and changes one field.
    auto make = [](auto change) {
        devproto::RequestHeader header = devproto::MakeRequest(Operation::DeviceControl, 0x220000, 6, 6);
        change(header);
        return header;
    };
    // The size cases sit on either side of kMaxPayload; the others spoil the magic, the operation
    // or the reserved field one at a time.
    const Case cases[] = {
        {"well-formed", make([](auto&) {}), HeaderCheck::Ok},
        {"largest input", make([](auto& h) { h.inputSize = devproto::kMaxPayload; }), HeaderCheck::Ok},
        {"input one over", make([](auto& h) { h.inputSize = devproto::kMaxPayload + 1; }), HeaderCheck::Oversized},
        {"output one over", make([](auto& h) { h.outputSize = devproto::kMaxPayload + 1; }), HeaderCheck::Oversized},
        {"magic", make([](auto& h) { h.magic = devproto::kReplyMagic; }), HeaderCheck::BadMagic},
        {"operation 0", make([](auto& h) { h.operation = 0; }), HeaderCheck::UnknownOperation},
        {"operation 7", make([](auto& h) { h.operation = 7; }), HeaderCheck::UnknownOperation},
        {"reserved", make([](auto& h) { h.reserved = 0x100; }), HeaderCheck::BadReserved},
    };
    for (const Case& c : cases) {
        devproto::RequestHeader decoded{};
        EXPECT_EQ(devproto::DecodeRequestHeader(Bytes(c.header), decoded), c.expected) << c.what;
        // Only headers that decode are checked for the fields having been copied.
        if (c.expected == HeaderCheck::Ok) {
            EXPECT_EQ(decoded.inputSize, c.header.inputSize) << c.what;
        }
    }
    const std::vector<std::uint8_t> whole = Bytes(cases[0].header);
    devproto::RequestHeader decoded{};
    // One byte short of a header fails whatever the bytes are.
    EXPECT_NE(devproto::DecodeRequestHeader({whole.data(), whole.size() - 1}, decoded), HeaderCheck::Ok)
        << "a short header never decodes";
}

TEST(DeviceProtocol, RepliesCarryNoMoreThanTheClientHasRoomFor)
{
    const devproto::ReplyHeader reply = devproto::MakeReply(STATUS_SUCCESS, 10, 100);
    std::uint8_t bytes[sizeof reply];
    std::memcpy(bytes, &reply, sizeof reply);
    devproto::ReplyHeader decoded{};
    // The same reply decodes when the client has room for 100 bytes and fails with room for 99.
    EXPECT_TRUE(devproto::DecodeReplyHeader(bytes, 100, decoded));
    EXPECT_FALSE(devproto::DecodeReplyHeader(bytes, 99, decoded));
    // Changing one bit of the first byte makes the reply fail to decode.
    bytes[0] ^= 1;
    EXPECT_FALSE(devproto::DecodeReplyHeader(bytes, 100, decoded));
}

// Sets or clears an environment variable for one test, restoring it after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is saved before it is changed, so the destructor can restore it.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value unsets the variable instead of setting it.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // A variable unset before the test is unset again, not set to an empty string.
    ~ScopedVariable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Kept as given, so the name must outlive the object.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DeviceProtocol, RuntimeDirectoryOptionThenVariableThenXdgThenRun)
{
    struct Case {
        const char* option;
        const char* variable;
        const char* xdg;
        const char* expected;
    };
    // An option wins; an empty option falls back to the variable; without the variable
    // XDG_RUNTIME_DIR gets "/camdriver" appended; a relative XDG directory or an empty variable
    // falls back to "/run/camdriver".
    const Case cases[] = {
        {"/opt/run", "/env/run", "/xdg", "/opt/run"}, {"", "/env/run", "/xdg", "/env/run"},
        {"", nullptr, "/xdg", "/xdg/camdriver"},      {"", nullptr, "relative", "/run/camdriver"},
        {"", "", nullptr, "/run/camdriver"},
    };
    for (const Case& c : cases) {
        ScopedVariable variable(devproto::kRuntimeDirVariable, c.variable);
        ScopedVariable xdg("XDG_RUNTIME_DIR", c.xdg);
        EXPECT_EQ(devproto::RuntimeDirectory(c.option), c.expected)
            << c.option << " " << (c.variable ? c.variable : "-");
    }
}

TEST(DeviceProtocol, RegistryRequestsDecodeOnlyWhenWellFormed)
{
    const devproto::RegistryRequest write{"MACHINE\\SOFTWARE\\X", "Value", 4, {58, 0, 0, 0}};
    // Encoded with a value, that is with type and data.
    const std::vector<std::uint8_t> bytes = devproto::EncodeRegistryRequest(write, true);
    devproto::RegistryRequest decoded;
    ASSERT_TRUE(devproto::DecodeRegistryRequest(bytes, true, decoded));
    EXPECT_EQ(decoded.key, write.key);
    EXPECT_EQ(decoded.name, write.name);
    EXPECT_EQ(decoded.type, 4u);
    EXPECT_EQ(decoded.data, write.data);
    // The same bytes must fail when read as a request without a value.
    EXPECT_FALSE(devproto::DecodeRegistryRequest(bytes, false, decoded)) << "a value where none belongs";

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool withValue;
    };
    // A 513-character key must be refused.
    std::vector<std::uint8_t> longKey = devproto::EncodeRegistryRequest({std::string(513, 'k'), "", 0, {}}, false);
    std::vector<std::uint8_t> nul = devproto::EncodeRegistryRequest({"a", "b", 0, {}}, false);
    // Overwriting byte 2, inside the key, must make the request fail to decode.
    nul[2] = 0;
    // Each case must fail: the length {9, 0} promises more key bytes than follow, {1, 0, 'a'}
    // stops before the name, a request encoded without a value lacks the type, and 4097 data bytes
    // exceed the limit.
    const Case cases[] = {
        {"empty", {}, false},
        {"key longer than its bytes", {9, 0, 'a'}, false},
        {"key beyond the limit", longKey, false},
        {"a NUL in the key", nul, false},
        {"no name length", {1, 0, 'a'}, false},
        {"no type", devproto::EncodeRegistryRequest({"a", "b", 0, {}}, false), true},
        {"data beyond the limit", devproto::EncodeRegistryRequest({"a", "b", 4, std::vector<std::uint8_t>(4097)}, true),
         true},
    };
    for (const Case& c : cases) EXPECT_FALSE(devproto::DecodeRegistryRequest(c.bytes, c.withValue, decoded)) << c.what;
}

TEST(DeviceProtocol, HostAndClientTurnADeviceNameIntoTheSameSocketName)
{
    struct Case {
        const char* name;
        const char* socket;  // "" when the name cannot be a socket's
        bool hostFile = false;
    };
    // Names of up to 64 characters map to themselves and 65 are refused, as are empty names, names
    // with a leading dot, a slash or a space, and "..".
    const Case cases[] = {
        {"ZVTandemoPAS202", "ZVTandemoPAS202"},
        {"cam_0-a.b", "cam_0-a.b"},
        {"", ""},
        {".hidden", ""},
        {"a/b", ""},
        {"..", ""},
        {"sp ace", ""},
        {"capture", "capture", true},  // the capture filter's own socket
        {"camdriverd.lock", "camdriverd.lock", true},
        {"camera", "camera", true},
        {"x123456789x123456789x123456789x123456789x123456789x123456789abcd",
         "x123456789x123456789x123456789x123456789x123456789x123456789abcd"},
        {"x123456789x123456789x123456789x123456789x123456789x123456789abcde", ""},
    };
    for (const Case& c : cases) {
        // The same name must give the same socket whether it came as a link or as a device file
        // path.
        EXPECT_EQ(devproto::DeviceSocketName(devproto::kLinkPrefix, std::string(devproto::kLinkPrefix) + c.name),
                  c.socket)
            << c.name;
        EXPECT_EQ(
            devproto::DeviceSocketName(devproto::kDeviceFilePrefix, std::string(devproto::kDeviceFilePrefix) + c.name),
            c.socket)
            << c.name;
        // Only the names the host itself uses are host files, even though they still map to
        // sockets.
        EXPECT_EQ(devproto::IsHostFileName(c.name), c.hostFile) << c.name;
    }
    // Without its prefix a name gives no socket.
    EXPECT_EQ(devproto::DeviceSocketName(devproto::kDeviceFilePrefix, "ZVTandemoPAS202"), "") << "no prefix";
    // A prefix with no name after it gives no socket.
    EXPECT_EQ(devproto::DeviceSocketName(devproto::kDeviceFilePrefix, "\\\\.\\"), "") << "prefix alone";
}

TEST(StatusErrors, DriverStatusesBecomeTheirWin32Errors)
{
    struct Case {
        NTSTATUS status;
        LONG error;
    };
    // Informational statuses succeed, and a status with no mapping of its own, like the made-up
    // 0xC0DE0001, gives ERROR_GEN_FAILURE.
    const Case cases[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_PENDING, ERROR_SUCCESS},  // an informational value does not fail the call
        {STATUS_NO_DATA_DETECTED, ERROR_GEN_FAILURE},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
        {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
        {STATUS_IO_TIMEOUT, ERROR_TIMEOUT},
        {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
        {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
        {STATUS_TOO_MANY_OPENED_FILES, ERROR_TOO_MANY_OPEN_FILES},
        {STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
        {NtStatus(0xC0DE0001), ERROR_GEN_FAILURE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Win32ErrorOfStatus(c.status), static_cast<DWORD>(c.error)) << std::hex << c.status;
}

}  // namespace
