// The handle of the still-image device, shared by the exports and the unplug watch.
#pragma once

#include <mutex>

#include "user/device_file.h"

namespace zvqm {

// Thread-safe. The exports use the handle under the library lock; the unplug watch, on its own
// thread, may retire it at any moment. A handle retired while an I/O runs on it is closed by its
// last user when that I/O returns, so no thread ever uses a closed (or reused) handle.
class DeviceHandle {
public:
    // One I/O on the current handle; `handle` is invalid when there is none.
    class Use {
    public:
        explicit Use(DeviceHandle& owner);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        HANDLE handle() const { return handle_; }

    private:
        DeviceHandle& owner_;
        HANDLE handle_;
    };

    DeviceHandle() = default;
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    bool Valid() const;
    // Takes a newly opened handle; the current one must have been retired.
    void Set(HANDLE handle);
    // Makes the handle invalid and closes it (at once, or when its last running I/O ends).
    // True when there was a valid handle, so exactly one caller reports its loss.
    bool Retire();

private:
    void CloseLocked();

    mutable std::mutex mutex_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    int users_ = 0;                          // I/Os running on handle_ or retired_
    HANDLE retired_ = INVALID_HANDLE_VALUE;  // closed when users_ drops to 0
};

}  // namespace zvqm
