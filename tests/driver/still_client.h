// Test support: a user-mode client of the still-image device, reaching it by its link name and
// sending create, I/O-control, read, write and close packets with a file object of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "kernel/io.h"

namespace driver_test {

inline constexpr const char* kStillLink = "\\DosDevices\\ZVTandemoPAS202";

struct StillResult {
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR bytes = 0;
    std::vector<std::uint8_t> data;  // the output (I/O control) or the bytes read
};

// One client; each call blocks until the device completes the packet, at most `limit`. A packet
// that does not come back in time fails the call with STATUS_IO_TIMEOUT (the test then fails).
class StillClient {
public:
    static constexpr std::chrono::seconds kLimit{20};

    // True when the link names a device now.
    static bool DevicePresent();

    NTSTATUS Open();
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

    FILE_OBJECT file_{};
    DEVICE_OBJECT* device_ = nullptr;
};

}  // namespace driver_test
