// Device files over the driver host's device sockets.
#include "user/device_file.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "immortal.h"
#include "kernel/ntstatus.h"
#include "user/device_connection.h"
#include "user/device_socket_name.h"
#include "user/host_directory.h"
#include "user/socket_io.h"
#include "user/status_errors.h"

namespace {

thread_local DWORD t_lastError = 0;

// Open handles: a call takes its own reference, so a CloseHandle on another thread never frees
// a connection under a running I/O. Guarded by `mutex`.
struct OpenFiles {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<devproto::DeviceConnection>> files;
    std::uintptr_t next = 0x100;
};

OpenFiles& Files()
{
    // A library may close its handle from its own static destructor.
    return user_detail::Immortal<OpenFiles>();
}

std::shared_ptr<devproto::DeviceConnection> Find(HANDLE handle)
{
    OpenFiles& files = Files();
    std::lock_guard lock(files.mutex);
    auto found = files.files.find(reinterpret_cast<std::uintptr_t>(handle));
    return found != files.files.end() ? found->second : nullptr;
}

BOOL Fail(DWORD error)
{
    t_lastError = error;
    return 0;
}

DWORD ErrorOfConnect(int error)
{
    switch (error) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
    }
}

// One request; false (and the last error set) when it fails in transport or in the driver.
// *count gets the bytes received, or the driver's count for a request that sends.
BOOL Request(HANDLE handle, devproto::Operation operation, DWORD code, const void* input, DWORD inputSize, void* output,
             DWORD outputSize, DWORD* count)
{
    if (count != nullptr) *count = 0;
    auto connection = Find(handle);
    if (!connection) return Fail(ERROR_INVALID_HANDLE);
    if ((inputSize > 0 && input == nullptr) || (outputSize > 0 && output == nullptr) ||
        inputSize > devproto::kMaxPayload || outputSize > devproto::kMaxPayload) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    devproto::Reply reply;
    if (!connection->Transact(operation, code, {static_cast<const std::uint8_t*>(input), inputSize},
                              {static_cast<std::uint8_t*>(output), outputSize}, reply)) {
        return Fail(ERROR_DEVICE_NOT_CONNECTED);
    }
    if (count != nullptr)
        *count =
            outputSize > 0 ? std::min<DWORD>(reply.outputSize, outputSize) : std::min(reply.information, inputSize);
    if (!NT_SUCCESS(reply.status)) return Fail(Win32ErrorOfStatus(reply.status));
    return 1;
}

}  // namespace

HANDLE CreateFileA(const char* fileName, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD creationDisposition, DWORD, HANDLE)
{
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING) {
        t_lastError = fileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    const std::string name = devproto::DeviceSocketName(devproto::kDeviceFilePrefix, fileName);
    if (name.empty()) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // The host of the camera this process asked for ($CAMDRIVER_CAMERA), else the only one.
    std::string unclear;
    const std::string host = devproto::HostDirectory({}, {}, unclear);
    if (host.empty()) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    int error = 0;
    std::shared_ptr<devproto::DeviceConnection> connection = devproto::DeviceConnection::Connect(host, name, error);
    if (!connection) {
        t_lastError = ErrorOfConnect(error);
        return INVALID_HANDLE_VALUE;
    }
    devproto::Reply reply;
    if (!connection->Transact(devproto::Operation::Create, 0, {}, {}, reply)) {
        t_lastError = ERROR_FILE_NOT_FOUND;  // the host went away with its device
        return INVALID_HANDLE_VALUE;
    }
    if (!NT_SUCCESS(reply.status)) {
        t_lastError = Win32ErrorOfStatus(reply.status);
        return INVALID_HANDLE_VALUE;
    }
    OpenFiles& files = Files();
    std::lock_guard lock(files.mutex);
    const std::uintptr_t handle = files.next++;
    files.files.emplace(handle, std::move(connection));
    return reinterpret_cast<HANDLE>(handle);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, const void* input, DWORD inputSize, void* output,
                     DWORD outputSize, DWORD* bytesReturned, OVERLAPPED*)
{
    return Request(device, devproto::Operation::DeviceControl, ioControlCode, input, inputSize, output, outputSize,
                   bytesReturned);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED*)
{
    const BOOL ok = Request(file, devproto::Operation::Read, 0, nullptr, 0, buffer, bytesToRead, bytesRead);
    // The host found no memory for the read's buffer: the caller's pages could not be taken for
    // the transfer, which callers know as the working-set quota being exceeded.
    if (!ok && t_lastError == static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES)) t_lastError = ERROR_WORKING_SET_QUOTA;
    return ok;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED*)
{
    return Request(file, devproto::Operation::Write, 0, buffer, bytesToWrite, nullptr, 0, bytesWritten);
}

BOOL CloseHandle(HANDLE object)
{
    std::shared_ptr<devproto::DeviceConnection> connection;
    {
        OpenFiles& files = Files();
        std::lock_guard lock(files.mutex);
        auto found = files.files.find(reinterpret_cast<std::uintptr_t>(object));
        if (found == files.files.end()) return Fail(ERROR_INVALID_HANDLE);
        connection = std::move(found->second);
        files.files.erase(found);
    }
    // The host sends the driver its close also when this fails or the connection just ends.
    devproto::Reply reply;
    connection->Transact(devproto::Operation::Close, 0, {}, {}, reply);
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
