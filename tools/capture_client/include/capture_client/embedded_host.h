// The driver host in one process: the kernel stand-in, the driver and the simulated camera on
// the USB bus stand-in, with the stream class's initialize / uninitialize played toward it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/camera_options.h"
#include "camera/fault_injector.h"
#include "capture_client/driver_link.h"
#include "capture_client/request_runner.h"
#include "camera/sim_usb_backend.h"
#include "kernel/stream_class_port.h"
#include "kernel/usb_bus.h"

namespace camdev {
class StoreHostLock;
}

namespace capture {

// A seeded fault of the simulated camera: each chance of `fault` fires with `probability`.
struct FaultRate {
    camera::Fault fault;
    double probability;
};

struct HostOptions {
    camera::CameraOptions camera;
    std::vector<FaultRate> faults;
    // Registry store of the driver's settings; empty = $CAMDEV_REGISTRY or the default store.
    std::string registryPath;
    // When set, the bus reaches the simulated camera through the backend this makes (for example
    // libusb over an emulated USB node) instead of directly; null with `error` set when it cannot.
    std::function<std::shared_ptr<kernel::UsbDeviceBackend>(kernel::SimUsbBackend& camera, std::string& error)>
        reachCamera;
};

// Thread-safe: requests from several threads go to the port as the stream class sends them;
// the kept requests are guarded by `orphansMutex_`.
class EmbeddedHost final : public DriverLink {
public:
    // Loads the driver, attaches the simulated camera and initializes the device. Null with
    // `error` set when that fails. One host per process: the driver's state is process-wide.
    static std::unique_ptr<EmbeddedHost> Start(const HostOptions& options, std::string& error);
    // Uninitializes the device and unloads the driver; joins what it started.
    ~EmbeddedHost();
    EmbeddedHost(const EmbeddedHost&) = delete;
    EmbeddedHost& operator=(const EmbeddedHost&) = delete;

    kernel::StreamClassPort& port() { return *port_; }
    camera::SimCamera& camera() { return backend_->camera(); }
    // The threads that stand in for the camera and its bus (not driver work).
    const std::vector<pid_t>& cameraThreads() const { return cameraThreads_; }
    // The threads the `reachCamera` path started (its event and emulation threads).
    const std::vector<pid_t>& pathThreads() const { return pathThreads_; }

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

    // DriverLink: the requests go straight to the port.
    NTSTATUS StreamInfo(DeviceDescription& description) override;
    NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                      ULONG& returned) override;
    NTSTATUS Intersect(const KS_DATARANGE_VIDEO& range, std::span<std::uint8_t> format, ULONG& returned) override;
    std::unique_ptr<StreamLink> OpenStream(const KS_DATAFORMAT_VIDEOINFOHEADER& format, NTSTATUS& status,
                                           std::string& error) override;

private:
    struct Orphan {
        std::unique_ptr<kernel::StreamRequest> request;
        std::shared_ptr<void> keepAlive;
    };
    EmbeddedHost() = default;
    NTSTATUS Adapter(SRB_COMMAND command);

    // Held from before the driver loads until after it unloads (declared first, freed last).
    std::unique_ptr<camdev::StoreHostLock> storeLock_;
    std::unique_ptr<kernel::SimUsbBackend> backend_;
    std::shared_ptr<kernel::UsbDeviceBackend> path_;  // between the camera and the bus, when asked for
    std::unique_ptr<kernel::UsbBus> bus_;
    DRIVER_OBJECT* driver_ = nullptr;
    kernel::StreamClassPort* port_ = nullptr;
    bool initialized_ = false;
    std::mutex orphansMutex_;
    std::vector<Orphan> abandoned_;  // guarded by orphansMutex_
    std::vector<pid_t> cameraThreads_;
    std::vector<pid_t> pathThreads_;
};

// Text of a status for messages ("STATUS_NOT_IMPLEMENTED", else the hex value).
std::string StatusText(NTSTATUS status);

}  // namespace capture
