// The driver and the simulated camera in one process (camcap --embedded, tests, benchmarks): the
// simulated camera, optionally reached through another path, handed to a driver host, whose
// capture filter this link serves directly.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_options.h"
#include "camera/fault_injector.h"
#include "camera/sim_usb_backend.h"
#include "capture_client/driver_link.h"
#include "capture_client/embedded_link.h"
#include "driver_host/driver_host.h"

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

// The simulated camera as `options` describe it, its faults seeded.
std::shared_ptr<kernel::SimUsbBackend> MakeSimulatedCamera(const HostOptions& options);

// Thread-safe as its driver host is.
class EmbeddedHost final : public DriverLink {
public:
    // Makes the simulated camera and hosts the driver over it. Null with `error` set when that
    // fails. One host per process: the driver's state is process-wide.
    static std::unique_ptr<EmbeddedHost> Start(const HostOptions& options, std::string& error);
    // Uninitializes the device and unloads the driver, then stops the camera; joins what it started.
    ~EmbeddedHost();
    EmbeddedHost(const EmbeddedHost&) = delete;
    EmbeddedHost& operator=(const EmbeddedHost&) = delete;

    camera::SimCamera& camera() { return backend_->camera(); }
    // The threads that stand in for the camera and its bus (not driver work).
    const std::vector<pid_t>& cameraThreads() const { return cameraThreads_; }
    // The threads the `reachCamera` path started (its event and emulation threads).
    const std::vector<pid_t>& pathThreads() const { return pathThreads_; }

    NTSTATUS StreamInfo(DeviceDescription& description) override { return link_->StreamInfo(description); }
    NTSTATUS Property(SRB_COMMAND command, std::span<const std::uint8_t> property, std::span<std::uint8_t> value,
                      ULONG& returned) override
    {
        return link_->Property(command, property, value, returned);
    }
    NTSTATUS Intersect(const KS_DATARANGE_VIDEO& range, std::span<std::uint8_t> format, ULONG& returned) override
    {
        return link_->Intersect(range, format, returned);
    }
    std::unique_ptr<StreamLink> OpenStream(const KS_DATAFORMAT_VIDEOINFOHEADER& format, NTSTATUS& status,
                                           std::string& error) override
    {
        return link_->OpenStream(format, status, error);
    }

private:
    EmbeddedHost() = default;

    std::shared_ptr<kernel::SimUsbBackend> backend_;
    std::unique_ptr<driverhost::DriverHost> driver_;  // freed before the camera it drives
    std::unique_ptr<EmbeddedLink> link_;
    std::vector<pid_t> cameraThreads_;
    std::vector<pid_t> pathThreads_;
};

}  // namespace capture
