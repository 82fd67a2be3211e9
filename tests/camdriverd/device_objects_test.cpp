// The driver's own device objects through the driver host: a small test driver links a device
// under \DosDevices\, the host publishes it as a socket, and the device-file calls of
// platform/user reach its dispatch routines as request packets with a file object per open.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_host.h"
#include "kernel/io.h"
#include "kernel/pool.h"
#include "user/device_file.h"
#include "user/device_protocol.h"
#include "user/socket_io.h"

namespace camdriverd::test {
namespace {

using namespace std::chrono_literals;

// The host names the socket after the link's last part (socketPath is runtimeDir/TestCam), and
// Open reaches it as \\.\TestCam.
constexpr const char* kDeviceName = "\\Device\\TestCam0";
constexpr const char* kLinkName = "\\DosDevices\\TestCam";
constexpr DWORD kEcho = 0x220000;       // output = input reversed
constexpr DWORD kPend = 0x220004;       // completes only when cancelled
constexpr DWORD kUnlink = 0x220008;     // the driver deletes its device from the dispatch routine
constexpr DWORD kOverstate = 0x22000C;  // claims more bytes than the output buffer holds
constexpr DWORD kStarve = 0x220010;     // fails for want of memory
// A read of exactly this many bytes makes Dispatch fail for want of memory; a read of any other
// length succeeds.
constexpr ULONG kStarvedReadLength = 777;

// What the test driver saw. Its dispatch routines run on the host's connection threads.
struct DriverLog {
    std::atomic<int> creates{0};
    std::atomic<int> closes{0};
    std::atomic<int> cancels{0};
    std::mutex mutex;
    std::vector<std::uint8_t> written;  // guarded by mutex
    std::vector<FILE_OBJECT*> files;    // guarded by mutex
};
// Dispatch and the cancel routine get no test context, so they reach the log and the device
// through these; SetUp sets g_log, TearDown clears it, and g_device is null whenever no device
// exists.
DriverLog* g_log = nullptr;
DEVICE_OBJECT* g_device = nullptr;

// Returns the status it completed with, so each dispatch case can end in a single return.
NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void CancelPending(DEVICE_OBJECT*, IRP* irp)
{
    ++g_log->cancels;
    Complete(irp, STATUS_CANCELLED, 0);
}

// Removes the link before the device and nulls g_device, so TearDown deletes only a device that a
// test left in place; it also runs from inside Dispatch for kUnlink.
void DeleteDevice()
{
    IoDeleteSymbolicLink(kLinkName);
    IoDeleteDevice(g_device);
    g_device = nullptr;
}

// One routine serves all five major functions that SetUp registers; the first switch handles the
// file operations, and device controls fall through to the second.
NTSTATUS Dispatch(DEVICE_OBJECT*, IRP* irp)
{
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    switch (location->MajorFunction) {
    case IRP_MJ_CREATE: {
        ++g_log->creates;
        std::lock_guard lock(g_log->mutex);
        // One entry per create, so a test can check that each open got its own file object.
        g_log->files.push_back(location->FileObject);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MJ_CLOSE: ++g_log->closes; return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_READ:
        if (location->Parameters.Read.Length == kStarvedReadLength)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        // Byte i gets i * 3 truncated to eight bits, so byte 100 holds 300 mod 256 = 44.
        for (ULONG i = 0; i < location->Parameters.Read.Length; ++i) buffer[i] = static_cast<std::uint8_t>(i * 3);
        return Complete(irp, STATUS_SUCCESS, location->Parameters.Read.Length);
    case IRP_MJ_WRITE: {
        std::lock_guard lock(g_log->mutex);
        // Each write replaces the record instead of appending to it.
        g_log->written.assign(buffer, buffer + location->Parameters.Write.Length);
        return Complete(irp, STATUS_SUCCESS, location->Parameters.Write.Length);
    }
    case IRP_MJ_DEVICE_CONTROL: break;
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    const auto& control = location->Parameters.DeviceIoControl;
    switch (control.IoControlCode) {
    case kEcho: {
        const ULONG count = std::min(control.InputBufferLength, control.OutputBufferLength);
        // Input and output share SystemBuffer, so the input is copied out first; reversing in
        // place would overwrite bytes not yet read. With input {1,2,3,4,5} and an output length of
        // 3, count is 3 and the buffer starts 5,4,3.
        std::vector<std::uint8_t> input(buffer, buffer + control.InputBufferLength);
        for (ULONG i = 0; i < count; ++i) buffer[i] = input[control.InputBufferLength - 1 - i];
        return Complete(irp, STATUS_SUCCESS, count);
    }
    case kPend:
        // The cancel routine is set only after marking the request pending; then Cancel is checked
        // again. If cancellation already came and the routine could be taken back, the request is
        // completed here; if not, CancelPending completes it.
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelPending);
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) return Complete(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    // Deletes the device from inside its own dispatch routine; later requests on the still-open
    // handle must fail.
    case kUnlink: DeleteDevice(); return Complete(irp, STATUS_SUCCESS, 0);
    // Claims 100 bytes more than the caller's room, so the test can check that the host caps the
    // returned count at the buffer size.
    case kOverstate: return Complete(irp, STATUS_SUCCESS, control.OutputBufferLength + 100);
    case kStarve: return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    default: return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

class DeviceObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        // The host must run before its runtime root is known; the environment variable points the
        // device-file calls at that root.
        ASSERT_TRUE(host_.Start());
        setenv(devproto::kRuntimeDirVariable, host_.runtimeRoot().c_str(), 1);
        g_log = &log_;
        driver_ = kernel::IoCreateDriverObject("testcam");
        for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
            driver_->MajorFunction[major] = Dispatch;
    }
    void TearDown() override
    {
        // Stops the host first; DeleteDevice runs only if the test left a device behind.
        host_.Stop();
        if (g_device != nullptr) DeleteDevice();
        kernel::IoDeleteDriverObject(driver_);
        g_log = nullptr;
        unsetenv(devproto::kRuntimeDirVariable);
    }
    void CreateDevice()
    {
        // Extension size 0; DO_BUFFERED_IO makes the data arrive in SystemBuffer, and clearing
        // DO_DEVICE_INITIALIZING lets opens reach the device. Only the symbolic link makes the
        // host publish a socket.
        ASSERT_EQ(IoCreateDevice(driver_, 0, kDeviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device), STATUS_SUCCESS);
        g_device->Flags = (g_device->Flags | DO_BUFFERED_IO) & ~DO_DEVICE_INITIALIZING;
        ASSERT_EQ(IoCreateSymbolicLink(kLinkName, kDeviceName), STATUS_SUCCESS);
    }
    std::filesystem::path socketPath() const { return std::filesystem::path(host_.runtimeDir()) / "TestCam"; }
    // Waits (bounded) until the condition holds.
    template <typename Condition>
    static bool Eventually(Condition condition)
    {
        // Up to 100 tries 20 ms apart, about two seconds, then one last check whose result is
        // returned.
        for (int i = 0; i < 100; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return condition();
    }
    HANDLE Open()
    {
        return CreateFileA("\\\\.\\TestCam", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    int RawConnect()
    {
        // A bare socket instead of CreateFileA, so the test decides exactly when the client
        // vanishes, in the middle of a request.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    static void SendRequest(int fd, devproto::Operation operation, std::uint32_t code, std::uint32_t room)
    {
        const devproto::RequestHeader header = devproto::MakeRequest(operation, code, 0, room);
        ASSERT_EQ(send(fd, &header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
    }

    ScratchDirectory dir_;
    CaptureHost host_{dir_.path()};
    DriverLog log_;
    DRIVER_OBJECT* driver_ = nullptr;
};

TEST_F(DeviceObjects, ADeviceIsServedWhileItsLinkExists)
{
    // Clears the error so the value checked next can only come from the failed Open.
    SetLastError(0);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CreateDevice();
    ASSERT_TRUE(Eventually([&] { return std::filesystem::is_socket(socketPath()); }));
    // Mode 0660: read and write for owner and group, nothing for others.
    EXPECT_EQ((std::filesystem::status(socketPath()).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write);
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CloseHandle(handle), 1);
    DeleteDevice();
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(socketPath()); }));
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceObjects, RequestsReachTheDriverWithOneFileObjectPerOpen)
{
    CreateDevice();
    ASSERT_TRUE(Eventually([&] { return std::filesystem::is_socket(socketPath()); }));
    HANDLE first = Open();
    HANDLE second = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(log_.creates.load(), 2);
    {
        std::lock_guard lock(log_.mutex);
        ASSERT_EQ(log_.files.size(), 2u);
        EXPECT_NE(log_.files[0], log_.files[1]);
    }
    const std::uint8_t input[] = {1, 2, 3, 4, 5};
    std::uint8_t output[8]{};
    DWORD returned = 99;
    ASSERT_EQ(DeviceIoControl(first, kEcho, input, sizeof input, output, 3, &returned, nullptr), 1);
    EXPECT_EQ(returned, 3u);
    // The fourth byte stays 0: only the three bytes the output room allowed were copied back.
    EXPECT_EQ(std::vector<std::uint8_t>(output, output + 4), (std::vector<std::uint8_t>{5, 4, 3, 0}))
        << "never more than the output size comes back";
    ASSERT_EQ(DeviceIoControl(first, kOverstate, nullptr, 0, output, sizeof output, &returned, nullptr), 1);
    // The driver claimed 108 bytes; the caller is told 8, the buffer's size.
    EXPECT_EQ(returned, sizeof output) << "a driver's count beyond the buffer is not believed";
    std::vector<std::uint8_t> read(300);
    ASSERT_EQ(ReadFile(second, read.data(), 300, &returned, nullptr), 1);
    EXPECT_EQ(returned, 300u);
    EXPECT_EQ(read[100], static_cast<std::uint8_t>(300));
    const std::uint8_t bytes[] = {9, 8, 7};
    DWORD written = 0;
    ASSERT_EQ(WriteFile(second, bytes, sizeof bytes, &written, nullptr), 1);
    EXPECT_EQ(written, 3u);
    {
        std::lock_guard lock(log_.mutex);
        EXPECT_EQ(log_.written, (std::vector<std::uint8_t>{9, 8, 7}));
    }
    // Dispatch handles no such code, so it returns STATUS_INVALID_DEVICE_REQUEST, which the caller
    // sees as ERROR_INVALID_FUNCTION.
    EXPECT_EQ(DeviceIoControl(first, 0x22FFFC, nullptr, 0, nullptr, 0, &returned, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(CloseHandle(first), 1);
    EXPECT_EQ(CloseHandle(second), 1);
    EXPECT_EQ(log_.closes.load(), 2);
    // The handle is already closed, so both the request and a second close fail.
    EXPECT_EQ(DeviceIoControl(first, kEcho, input, sizeof input, output, 3, &returned, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CloseHandle(first), 0);
}

// A read that finds no memory is what callers know as an exceeded working-set quota; other
// requests keep the plain resources error.
TEST_F(DeviceObjects, AReadWithoutMemoryFailsWithTheWorkingSetQuotaError)
{
    CreateDevice();
    ASSERT_TRUE(Eventually([&] { return std::filesystem::is_socket(socketPath()); }));
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> read(kStarvedReadLength);
    DWORD returned = 99;
    EXPECT_EQ(ReadFile(handle, read.data(), kStarvedReadLength, &returned, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WORKING_SET_QUOTA));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(DeviceIoControl(handle, kStarve, nullptr, 0, nullptr, 0, &returned, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
    // After both failures the same handle still reads normally.
    EXPECT_EQ(ReadFile(handle, read.data(), 10, &returned, nullptr), 1);
    EXPECT_EQ(CloseHandle(handle), 1);
}

TEST_F(DeviceObjects, AClientThatVanishesHasItsPendingRequestCancelledAndItsFileClosed)
{
    CreateDevice();
    ASSERT_TRUE(Eventually([&] { return std::filesystem::is_socket(socketPath()); }));
    const int fd = RawConnect();
    // A Create comes first so the host opens a file object for this connection; its reply header
    // is read whole with MSG_WAITALL.
    SendRequest(fd, devproto::Operation::Create, 0, 0);
    devproto::ReplyHeader reply{};
    ASSERT_EQ(recv(fd, &reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    // kPend never completes by itself; the pause gives the request time to reach the driver before
    // the socket closes.
    SendRequest(fd, devproto::Operation::DeviceControl, kPend, 16);
    std::this_thread::sleep_for(100ms);
    close(fd);
    // The host must cancel the pending request and then send exactly one close for the
    // connection's file object.
    EXPECT_TRUE(Eventually([&] { return log_.cancels.load() == 1 && log_.closes.load() == 1; }))
        << "cancels " << log_.cancels.load() << ", closes " << log_.closes.load();
}

TEST_F(DeviceObjects, ADeviceDeletedWhileOpenFailsItsRequestsAndIsFreedAtClose)
{
    CreateDevice();
    ASSERT_TRUE(Eventually([&] { return std::filesystem::is_socket(socketPath()); }));
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Counted while the handle is open, so the device's memory is still included.
    const long before = kernel::PoolOutstandingAllocations();
    DWORD returned = 0;
    ASSERT_EQ(DeviceIoControl(handle, kUnlink, nullptr, 0, nullptr, 0, &returned, nullptr), 1);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before) << "the open keeps the device's memory";
    std::uint8_t output[4];
    EXPECT_EQ(DeviceIoControl(handle, kEcho, output, 1, output, 1, &returned, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(CloseHandle(handle), 1);
    // The close on the handle reaches no deleted device, so the driver counts none, yet it drops
    // the last reference.
    EXPECT_EQ(log_.closes.load(), 0) << "no request goes to a deleted device";
    EXPECT_LT(kernel::PoolOutstandingAllocations(), before) << "the last reference freed it";
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(socketPath()); }));
}

TEST_F(DeviceObjects, ACaptureSocketTakesNoFileRequests)
{
    // The host's capture socket exists under this name, but it is no device, so the open fails
    // with ERROR_INVALID_FUNCTION rather than file-not-found.
    HANDLE handle = CreateFileA("\\\\.\\capture", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    for (const char* name : {"\\\\.\\..\\run", "\\\\.\\a/b", "\\\\.\\", "C:\\file", "\\\\.\\camdriverd.lock"}) {
        EXPECT_EQ(CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << name;
    }
}

}  // namespace
}  // namespace camdriverd::test
