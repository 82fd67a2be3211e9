// Test support: a user-mode client of the still-image device, reaching it by its link name and
// sending create, I/O-control, read, write and close packets with a file object of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/still_device_contract.h"
#include "kernel/io.h"

namespace driver_test {

inline constexpr const char* kStillLink = still_device::kLinkName;

struct StillResult {
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR bytes = 0;
    std::vector<std::uint8_t> data;  // the output (I/O control) or the bytes read
};

// One client; each call blocks until the device completes the packet, at most `limit`. A packet
// that does not come back in time fails the call with STATUS_IO_TIMEOUT (the test then fails).
// Like a driver host, the client holds a reference to the device object it looked up, from the
// look-up to its close: a device the driver deletes meanwhile keeps its memory.
class StillClient {
public:
    static constexpr std::chrono::seconds kLimit{20};

    StillClient() = default;
    ~StillClient();
    StillClient(const StillClient&) = delete;
    StillClient& operator=(const StillClient&) = delete;

    // True when the link names a device now.
    static bool DevicePresent();

    // Look() and Create().
    NTSTATUS Open();
    // Looks the device up by its link and references it; false when the link names none.
    bool Look();
    // The create packet, sent to the device object looked up last, whatever became of it since.
    NTSTATUS Create();
    NTSTATUS Close();
    StillResult Control(ULONG code, const std::vector<std::uint8_t>& input, ULONG outputLength);
    StillResult Read(ULONG length);
    // A read or write packet with no buffer description at all.
    StillResult ReadWithoutBuffer();
    NTSTATUS Write(const std::vector<std::uint8_t>& bytes, ULONG_PTR* written);

    FILE_OBJECT* file() { return &file_; }

private:
    // Sends one packet to `device_` and waits for its completion; `direct` is described by an
    // MDL when withMdl is set.
    StillResult Send(UCHAR major, ULONG code, std::vector<std::uint8_t> system, ULONG inputLength, ULONG outputLength,
                     std::vector<std::uint8_t> direct, bool withMdl);

    void Release();

    FILE_OBJECT file_{};
    DEVICE_OBJECT* device_ = nullptr;  // referenced while set
};

}  // namespace driver_test
