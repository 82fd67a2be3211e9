// The driver host: driver entry, device arrival, initialize and initialization complete on start;
// uninitialize, port removal and driver unload on stop.
#include "driver_host/driver_host.h"

#include <errno.h>

#include <atomic>
#include <filesystem>

#include "driver/adapter.h"
#include "driver_host/status_text.h"
#include "registry/process_registry.h"
#include "registry/store_host_lock.h"

namespace driverhost {
namespace {

std::atomic<bool> g_hostRunning{false};

// The store must open before the driver relies on it: a damaged or foreign file is reported.
// A store this host may only read is used all the same: reading settings works, and a setting
// asked for fails when the driver cannot write it through. Only one driver host may use a store.
bool UseRegistry(const std::string& path, std::unique_ptr<camdev::StoreHostLock>& lock, std::string& error)
{
    if (!path.empty()) {
        std::error_code ignored;
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    }
    camdev::SetRegistryStorePath(path);
    auto store = camdev::ProcessRegistryStore();
    if (!store || store->path().empty()) {
        error = "registry store unusable: no path (set CAMDEV_REGISTRY, XDG_STATE_HOME or HOME)";
        return false;
    }
    lock = camdev::StoreHostLock::Acquire(store->path(), program_invocation_short_name, error);
    if (!lock) return false;
    const NTSTATUS status = store->KeyExists("\\Registry\\MACHINE\\SOFTWARE");
    if (status == STATUS_REGISTRY_CORRUPT || status == STATUS_REGISTRY_IO_FAILED) {
        error = "registry store unusable: " + store->LastError();
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<DriverHost> DriverHost::Start(const DriverHostOptions& options,
                                              std::shared_ptr<kernel::UsbDeviceBackend> device, std::string& error)
{
    if (!device) {
        error = "no USB device to attach";
        return nullptr;
    }
    if (g_hostRunning.exchange(true)) {
        error = "a driver host already runs in this process";
        return nullptr;
    }
    std::unique_ptr<DriverHost> host(new DriverHost);
    if (!UseRegistry(options.registryPath, host->storeLock_, error)) return nullptr;
    host->device_ = std::move(device);
    host->bus_ = std::make_unique<kernel::UsbBus>(*host->device_);
    host->driver_ = kernel::IoCreateDriverObject("camdriver");
    if (host->driver_ == nullptr) {
        error = "cannot create the driver object";
        return nullptr;
    }
    NTSTATUS status = DriverEntry(host->driver_, nullptr);
    host->port_ = kernel::StreamClassPort::Of(host->driver_);
    if (!NT_SUCCESS(status) || host->port_ == nullptr) {
        error = "driver entry failed: " + StatusText(status);
        return nullptr;
    }
    status = host->port_->AddDevice(host->bus_->PhysicalDeviceObject());
    if (!NT_SUCCESS(status)) {
        error = "device arrival failed: " + StatusText(status);
        return nullptr;
    }
    // The class uninitializes even a device whose initialize failed, so the driver can release it.
    host->initialized_ = true;
    status = host->Adapter(SRB_INITIALIZE_DEVICE);
    if (!NT_SUCCESS(status)) {
        error = "the camera did not initialize: " + StatusText(status);
        return nullptr;
    }
    // The class does not look at the status of this notification.
    host->Adapter(SRB_INITIALIZATION_COMPLETE);
    return host;
}

DriverHost::~DriverHost()
{
    if (initialized_) Adapter(SRB_UNINITIALIZE_DEVICE);
    // Requests the driver never answered are flushed by the uninitialize; they go with the device.
    abandoned_.clear();
    if (driver_ != nullptr) {
        kernel::StreamClassPort::Remove(driver_);
        kernel::IoDeleteDriverObject(driver_);
    }
    bus_.reset();
    device_.reset();
    g_hostRunning = false;
}

NTSTATUS DriverHost::Adapter(SRB_COMMAND command)
{
    auto request = port_->NewDeviceRequest(command);
    return Run(request);
}

NTSTATUS DriverHost::Run(std::unique_ptr<kernel::StreamRequest>& request, std::chrono::milliseconds limit,
                         std::shared_ptr<void> keepAlive, const std::atomic<bool>* cancel)
{
    const NTSTATUS status = RunRequest(*port_, *request, limit, cancel);
    if (Abandoned(*request)) {
        std::lock_guard lock(orphansMutex_);
        abandoned_.push_back({std::move(request), std::move(keepAlive)});
    }
    return status;
}

}  // namespace driverhost
