// The still-image device handle with deferred close.
#include "device_handle.h"

#include "user/device_file.h"

namespace zvqm {

DeviceHandle::Use::Use(DeviceHandle& owner) : owner_(owner)
{
    std::lock_guard lock(owner_.mutex_);
    handle_ = owner_.handle_;
    // Only a valid handle takes a user slot, so the destructor knows whether it must give one
    // back.
    if (handle_ != INVALID_HANDLE_VALUE) ++owner_.users_;
}

DeviceHandle::Use::~Use()
{
    if (handle_ == INVALID_HANDLE_VALUE) return;
    std::lock_guard lock(owner_.mutex_);
    // The last user closes only a retired handle; if nothing was retired, CloseLocked does
    // nothing.
    if (--owner_.users_ == 0) owner_.CloseLocked();
}

bool DeviceHandle::Valid() const
{
    std::lock_guard lock(mutex_);
    return handle_ != INVALID_HANDLE_VALUE;
}

void DeviceHandle::Set(HANDLE handle)
{
    std::lock_guard lock(mutex_);
    handle_ = handle;
}

bool DeviceHandle::Retire()
{
    std::lock_guard lock(mutex_);
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    retired_ = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    // While I/O is running, the close is left to the last Use destructor.
    if (users_ == 0) CloseLocked();
    return true;
}

void DeviceHandle::CloseLocked()
{
    if (retired_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(retired_);
    retired_ = INVALID_HANDLE_VALUE;
}

}  // namespace zvqm
