// One request packet to a device's driver, built, sent and waited for (bounded) as the I/O
// manager does for a synchronous caller.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "kernel/io.h"

namespace camdriverd {

// How long a packet may take before it is cancelled, and how long the driver then has to hand
// it back: a still-image read may wait on the camera's bulk pipe for a while.
inline constexpr std::chrono::milliseconds kIrpLimit{15000};
inline constexpr std::chrono::milliseconds kIrpCancelLimit{3000};

struct IrpParameters {
    UCHAR major = IRP_MJ_CREATE;
    ULONG code = 0;  // the I/O control code
    FILE_OBJECT* file = nullptr;
    std::span<const std::uint8_t> input;
    std::uint32_t outputSize = 0;
};

struct IrpOutcome {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG_PTR information = 0;
    std::vector<std::uint8_t> output;  // min(information, outputSize) bytes for reads and controls
};

// Packets a driver never handed back, with their buffers: they must outlive every chance of a
// late completion. Freed at destruction only when they did complete meanwhile. Thread-safe.
class IrpOrphans {
public:
    struct Call;
    IrpOrphans();
    ~IrpOrphans();
    void Keep(std::unique_ptr<Call> call);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Call>> calls_;  // guarded by mutex_
};

// Sends the packet to `device` (which the caller holds referenced) and waits for it; a packet
// that takes longer than kIrpLimit, or whose `cancel` flag becomes true, is cancelled.
IrpOutcome CallDevice(DEVICE_OBJECT* device, const IrpParameters& parameters, const std::atomic<bool>& cancel,
                      IrpOrphans& orphans);

}  // namespace camdriverd
