// Test double of the device-file and registry calls.
#include "fake_still_device.h"

#include <algorithm>
#include <cstring>

#include "driver/camera_commands.h"
#include "driver/still_device_contract.h"
#include "registry/win_registry.h"
#include "user/device_file.h"
#include "user/registry_calls.h"

namespace apitest {

// Function-local static, built on first use; every test shares this one object, which is why the
// fixture calls Reset.
FakeStillDevice& FakeStillDevice::Instance()
{
    static FakeStillDevice device;
    return device;
}

// Restores every set-up field to its default and clears the observations; `openHandles` is left as
// it is.
void FakeStillDevice::Reset()
{
    std::lock_guard lock(mutex);
    present = true;
    items.clear();
    reportedSize.clear();
    modeFirst = modeSecond = 0;
    commandsAnswer = true;
    propertyBytes = 21;
    propertyBlock.fill(0);
    colourDefaults.fill(0);
    firmwareLength = 0;
    readsDeliverNothing = readsFail = false;
    readError = 0;
    createCalls = closeCalls = 0;
    controls.clear();
    readSizes.clear();
    pending.clear();
}

}  // namespace apitest

using apitest::FakeStillDevice;

namespace {

// thread_local, so each thread sees its own last error, as with the Win32 calls.
thread_local DWORD t_lastError = 0;
// Handle values start here and only grow, so a handle closed earlier is never handed out again.
std::uintptr_t g_nextHandle = 0x5000;

// A handle counts as valid only while it is in `openHandles`; callers hold the device mutex.
bool IsOpen(FakeStillDevice& device, HANDLE handle)
{
    return std::find(device.openHandles.begin(), device.openHandles.end(), reinterpret_cast<std::uintptr_t>(handle)) !=
           device.openHandles.end();
}

// Appends `bytes`, then zeros until padTo bytes have been added; if padTo is not above
// bytes.size() nothing is padded.
void Queue(FakeStillDevice& device, const std::vector<std::uint8_t>& bytes, std::size_t padTo)
{
    device.pending.insert(device.pending.end(), bytes.begin(), bytes.end());
    for (std::size_t i = bytes.size(); i < padTo; ++i) device.pending.push_back(0);
}

// One still-camera command; the reply overwrites the packet as the driver's does.
void Answer(FakeStillDevice& device, std::uint8_t* reply)
{
    using namespace camera_command;
    const std::uint8_t code = reply[0];
    // The picture number is little-endian in bytes 1 and 2, e.g. 0x02, 0x01 gives 258.
    const unsigned number = reply[1] | (reply[2] << 8);
    std::uint8_t out[still_device::kCommandPacketBytes] = {Echo(code), 0, 0, 0, 0, 0};
    // Picture numbers are 1-based: 0, or a number past the end, gives no item.
    const camera::StoredItem* item = number >= 1 && number <= device.items.size() ? &device.items[number - 1] : nullptr;
    switch (code) {
    case kErasePictures: device.items.clear(); break;
    // The comma operator sets both reply bytes from the scripted mode values.
    case kSetResolution: out[1] = device.modeFirst, out[2] = device.modeSecond; break;
    case kGetPictureNum:
        out[1] = static_cast<std::uint8_t>(device.items.size());
        // Count little-endian in bytes 1 and 2; counts above 65535 are cut to 16 bits.
        out[2] = static_cast<std::uint8_t>(device.items.size() >> 8);
        break;
    case kGetPictureType: out[1] = item != nullptr ? item->type : 0; break;
    case kGetOnePicture: {
        std::uint32_t size = item != nullptr ? static_cast<std::uint32_t>(item->bytes.size()) : 0;
        // A `reportedSize` entry replaces the real size in the reply.
        if (auto found = device.reportedSize.find(number); found != device.reportedSize.end()) size = found->second;
        out[1] = static_cast<std::uint8_t>(size), out[2] = static_cast<std::uint8_t>(size >> 8);
        out[3] = static_cast<std::uint8_t>(size >> 16);
        // Bytes are queued only without an override, padded up to a multiple of 64, e.g. 100 bytes
        // gives 128 while 921,600 needs no padding.
        if (item != nullptr && !device.reportedSize.count(number)) Queue(device, item->bytes, (size + 63) / 64 * 64);
        break;
    }
    // An unknown code gets 0 instead of its echo in the first byte.
    default: out[0] = 0; break;
    }
    // The whole packet is overwritten, as the driver's reply does.
    std::memcpy(reply, out, sizeof out);
}

}  // namespace

// Every call is counted; only the exact client path of a present device opens, anything else sets
// ERROR_FILE_NOT_FOUND.
HANDLE CreateFileA(const char* fileName, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE)
{
    FakeStillDevice& device = FakeStillDevice::Instance();
    std::lock_guard lock(device.mutex);
    ++device.createCalls;
    if (!device.present || std::strcmp(fileName, still_device::kClientPath) != 0) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    device.openHandles.push_back(g_nextHandle);
    return reinterpret_cast<HANDLE>(g_nextHandle++);
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                     DWORD* bytesReturned, OVERLAPPED*)
{
    FakeStillDevice& device = FakeStillDevice::Instance();
    std::lock_guard lock(device.mutex);
    // Zeroed first, so every failure path reports 0 bytes.
    if (bytesReturned != nullptr) *bytesReturned = 0;
    if (!IsOpen(device, handle)) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    const auto* in = static_cast<const std::uint8_t*>(input);
    // Every control on an open handle is recorded with a copy of its input, including ones refused
    // below.
    device.controls.push_back({code, std::vector<std::uint8_t>(in, in + inputSize)});
    auto* out = static_cast<std::uint8_t*>(output);
    DWORD returned = 0;
    switch (code) {
    case still_ioctl::kOpenStream:
        // An open-stream request of at least 4 bytes whose first byte is above 2 is refused.
        if (inputSize >= 4 && in[0] > 2) {
            t_lastError = ERROR_INVALID_PARAMETER;
            return 0;
        }
        break;
    case still_ioctl::kComBufferWrite: {
        constexpr DWORD kPacket = still_device::kCommandPacketBytes;
        // These cases still return success, but with 0 bytes, so the caller sees an empty reply
        // rather than a failure.
        if (!device.commandsAnswer || inputSize != kPacket || outputSize < kPacket) return 1;
        std::uint8_t packet[kPacket];
        // The packet is answered in a local copy, so the caller's input is not changed.
        std::memcpy(packet, in, kPacket);
        Answer(device, packet);
        std::memcpy(out, packet, kPacket);
        returned = kPacket;
        break;
    }
    case still_ioctl::kColorSetting:
        // Only a full-size setting whose byte 20 is non-zero stores its first 20 bytes; either way
        // the current block is returned, so a setting with byte 20 zero acts as a read.
        if (inputSize == still_device::kColourSettingBytes && in[20] != 0)
            std::memcpy(device.propertyBlock.data(), in, 20);
        returned = std::min<DWORD>(device.propertyBytes, outputSize);
        std::memcpy(out, device.propertyBlock.data(), returned);
        break;
    case still_ioctl::kColorDefault:
        // The reply is cut to outputSize when the caller's buffer is smaller.
        returned = std::min<DWORD>(still_device::kColorDefaultBytes, outputSize);
        std::memcpy(out, device.colourDefaults.data(), returned);
        break;
    case still_ioctl::kGetFWVersion:
        // The firmware block length goes out little-endian in the first two bytes; the block
        // itself is queued for the next reads.
        out[0] = static_cast<std::uint8_t>(device.firmwareLength);
        out[1] = static_cast<std::uint8_t>(device.firmwareLength >> 8);
        returned = still_device::kFirmwareVersionBytes;
        {
            // Byte k of the block is k modulo 256, so that its order shows.
            std::vector<std::uint8_t> block(device.firmwareLength);
            for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<std::uint8_t>(k);
            Queue(device, block, device.firmwareLength);
        }
        break;
    default: break;
    }
    // Reached only on success, so bytesReturned carries the size of the reply set above.
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return 1;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED*)
{
    FakeStillDevice& device = FakeStillDevice::Instance();
    std::lock_guard lock(device.mutex);
    if (bytesRead != nullptr) *bytesRead = 0;
    if (!IsOpen(device, handle)) return 0;
    // Each requested size is recorded before the failure scripts apply.
    device.readSizes.push_back(size);
    if (device.readsFail) {
        // A failing read leaves the scripted error as the last error.
        SetLastError(device.readError);
        return 0;
    }
    // Success with 0 bytes; the pending bytes stay queued.
    if (device.readsDeliverNothing) return 1;
    // Delivers at most `size` bytes from the front of the queue and drops them from it.
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(size, device.pending.size()));
    std::copy_n(device.pending.begin(), count, static_cast<std::uint8_t*>(buffer));
    device.pending.erase(device.pending.begin(), device.pending.begin() + count);
    if (bytesRead != nullptr) *bytesRead = count;
    return 1;
}

// The fake takes no writes: every call fails and reports 0 bytes written.
BOOL WriteFile(HANDLE, const void*, DWORD, DWORD* bytesWritten, OVERLAPPED*)
{
    if (bytesWritten != nullptr) *bytesWritten = 0;
    return 0;
}

BOOL CloseHandle(HANDLE handle)
{
    FakeStillDevice& device = FakeStillDevice::Instance();
    std::lock_guard lock(device.mutex);
    auto found =
        std::find(device.openHandles.begin(), device.openHandles.end(), reinterpret_cast<std::uintptr_t>(handle));
    // Unknown or already closed handles fail; closeCalls counts only closes that succeed.
    if (found == device.openHandles.end()) return 0;
    device.openHandles.erase(found);
    ++device.closeCalls;
    return 1;
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

// The A-suffixed registry calls forward to the process's own registry store; RegCreateKeyExA drops
// its security attributes.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result)
{
    return RegOpenKeyEx(key, subKey, options, desired, result);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM desired,
                     SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition)
{
    return RegCreateKeyEx(key, subKey, reserved, className, options, desired, nullptr, result, disposition);
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize)
{
    return RegQueryValueEx(key, valueName, reserved, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    return RegSetValueEx(key, valueName, reserved, type, data, dataSize);
}
