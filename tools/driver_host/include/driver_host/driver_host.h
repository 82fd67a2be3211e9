// The driver host: the kernel stand-in with the capture driver loaded, one USB device (handed in
// by the caller: the simulated camera, or a real one through libusb) attached to its bus, and the
// stream class's initialize / uninitialize played toward it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_host/request_runner.h"
#include "kernel/stream_class_port.h"
#include "kernel/usb_bus.h"

namespace camdev {
class StoreHostLock;
}

namespace driverhost {

struct DriverHostOptions {
    // Registry store of the driver's settings; empty = $CAMDEV_REGISTRY or the default store.
    std::string registryPath;
};

// Thread-safe: requests from several threads go to the port as the stream class sends them;
// the kept requests are guarded by `orphansMutex_`.
class DriverHost {
public:
    // Takes the registry store, loads the driver, attaches `device` and initializes it. Null with
    // `error` set when that fails. One host per process: the driver's state is process-wide.
    static std::unique_ptr<DriverHost> Start(const DriverHostOptions& options,
                                             std::shared_ptr<kernel::UsbDeviceBackend> device, std::string& error);
    // Uninitializes the device, unloads the driver and lets the device go; joins what it started.
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    kernel::StreamClassPort& port() { return *port_; }
    std::unique_ptr<kernel::StreamRequest> NewDeviceRequest(SRB_COMMAND command)
    {
        return port_->NewDeviceRequest(command);
    }
    std::unique_ptr<kernel::StreamRequest> NewStreamRequest(HW_STREAM_OBJECT* stream, SRB_COMMAND command)
    {
        return port_->NewStreamRequest(stream, command);
    }
    // Sends the request and waits (bounded) for it; returns its status. A request the driver
    // never hands back is kept here, with `keepAlive` (the buffers it points to), until the
    // device is gone; `request` is then null. `cancel` (may be null) cancels the request when
    // it becomes true.
    NTSTATUS Run(std::unique_ptr<kernel::StreamRequest>& request, std::chrono::milliseconds limit = kRequestLimit,
                 std::shared_ptr<void> keepAlive = nullptr, const std::atomic<bool>* cancel = nullptr);

private:
    struct Orphan {
        std::unique_ptr<kernel::StreamRequest> request;
        std::shared_ptr<void> keepAlive;
    };
    DriverHost() = default;
    NTSTATUS Adapter(SRB_COMMAND command);

    // Held from before the driver loads until after it unloads (declared first, freed last).
    std::unique_ptr<camdev::StoreHostLock> storeLock_;
    std::shared_ptr<kernel::UsbDeviceBackend> device_;
    std::unique_ptr<kernel::UsbBus> bus_;
    DRIVER_OBJECT* driver_ = nullptr;
    kernel::StreamClassPort* port_ = nullptr;
    bool initialized_ = false;
    std::mutex orphansMutex_;
    std::vector<Orphan> abandoned_;  // guarded by orphansMutex_
};

}  // namespace driverhost
