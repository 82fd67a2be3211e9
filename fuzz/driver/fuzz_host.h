// What every driver fuzz target needs: a private registry store, and a device context built over
// a bus, as the initialize request builds it, released with everything it started.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/device_extension.h"
#include "kernel/dispatch_thread.h"
#include "kernel/usb_bus.h"
#include "registry/process_registry.h"

namespace fuzz {

// A store of the fuzz run's own, so the driver's registry writes touch no user's settings.
inline void UsePrivateRegistry()
{
    static const bool done = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "camdev-drvfuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        camdev::SetRegistryStorePath(pattern + "/registry.db");
        return true;
    }();
    (void)done;
}

class DeviceContext {
public:
    explicit DeviceContext(kernel::UsbDeviceBackend& device) : bus_(device)
    {
        UsePrivateRegistry();
        config_.PhysicalDeviceObject = bus_.PhysicalDeviceObject();
        srb_.CommandData.ConfigInfo = &config_;
        ext_ = new CDeviceExtension(&srb_);
    }
    ~DeviceContext()
    {
        delete ext_;
        kernel::WaitForDispatchIdle();
    }
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    CDeviceExtension& ext() { return *ext_; }

private:
    kernel::UsbBus bus_;
    PORT_CONFIGURATION_INFORMATION config_{};
    HW_STREAM_REQUEST_BLOCK srb_{};
    CDeviceExtension* ext_ = nullptr;
};

}  // namespace fuzz
