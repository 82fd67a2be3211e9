// The in-process driver host: driver entry, device arrival, initialize and initialization
// complete on start; uninitialize, port removal and driver unload on stop.
#include "capture_client/embedded_host.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "driver/adapter.h"
#include "capture_client/thread_cpu.h"
#include "registry/process_registry.h"
#include "registry/store_host_lock.h"

namespace capture {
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

std::string StatusText(NTSTATUS status)
{
    struct Name {
        NTSTATUS status;
        const char* text;
    };
    static constexpr Name kNames[] = {
        {STATUS_SUCCESS, "STATUS_SUCCESS"},
        {STATUS_NO_DATA_DETECTED, "STATUS_NO_DATA_DETECTED"},
        {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
        {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED"},
        {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
        {STATUS_NO_SUCH_DEVICE, "STATUS_NO_SUCH_DEVICE"},
        {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED"},
        {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
        {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
        {STATUS_IO_TIMEOUT, "STATUS_IO_TIMEOUT (no answer from the driver)"},
        {STATUS_CANCELLED, "STATUS_CANCELLED"},
        {STATUS_IO_DEVICE_ERROR, "STATUS_IO_DEVICE_ERROR"},
        {STATUS_NO_MATCH, "STATUS_NO_MATCH"},
        {STATUS_TOO_MANY_NODES, "STATUS_TOO_MANY_NODES"},
        {STATUS_INVALID_DEVICE_STATE, "STATUS_INVALID_DEVICE_STATE"},
        {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED"},
        {STATUS_DISK_FULL, "STATUS_DISK_FULL"},
        {STATUS_REGISTRY_IO_FAILED, "STATUS_REGISTRY_IO_FAILED"},
        {STATUS_REGISTRY_CORRUPT, "STATUS_REGISTRY_CORRUPT"},
    };
    for (const Name& name : kNames) {
        if (name.status == status) return name.text;
    }
    char text[24];
    std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
    return text;
}

std::unique_ptr<EmbeddedHost> EmbeddedHost::Start(const HostOptions& options, std::string& error)
{
    if (g_hostRunning.exchange(true)) {
        error = "a driver host already runs in this process";
        return nullptr;
    }
    std::unique_ptr<EmbeddedHost> host(new EmbeddedHost);
    if (!UseRegistry(options.registryPath, host->storeLock_, error)) return nullptr;
    const std::vector<pid_t> before = ThreadIds();
    host->backend_ = std::make_unique<kernel::SimUsbBackend>(options.camera);
    for (pid_t id : ThreadIds()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) host->cameraThreads_.push_back(id);
    }
    for (const FaultRate& rate : options.faults) host->backend_->camera().setFaultRate(rate.fault, rate.probability);
    if (options.reachCamera) {
        const std::vector<pid_t> withCamera = ThreadIds();
        host->path_ = options.reachCamera(*host->backend_, error);
        if (!host->path_) return nullptr;
        for (pid_t id : ThreadIds()) {
            if (std::find(withCamera.begin(), withCamera.end(), id) == withCamera.end())
                host->pathThreads_.push_back(id);
        }
    }
    host->bus_ = std::make_unique<kernel::UsbBus>(host->path_ ? *host->path_ : *host->backend_);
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

EmbeddedHost::~EmbeddedHost()
{
    if (initialized_) Adapter(SRB_UNINITIALIZE_DEVICE);
    // Requests the driver never answered are flushed by the uninitialize; they go with the device.
    abandoned_.clear();
    if (driver_ != nullptr) {
        kernel::StreamClassPort::Remove(driver_);
        kernel::IoDeleteDriverObject(driver_);
    }
    bus_.reset();
    path_.reset();
    backend_.reset();
    g_hostRunning = false;
}

NTSTATUS EmbeddedHost::Adapter(SRB_COMMAND command)
{
    auto request = port_->NewDeviceRequest(command);
    return Run(request);
}

NTSTATUS EmbeddedHost::Run(std::unique_ptr<kernel::StreamRequest>& request, std::chrono::milliseconds limit,
                           std::shared_ptr<void> keepAlive, const std::atomic<bool>* cancel)
{
    const NTSTATUS status = RunRequest(*port_, *request, limit, cancel);
    if (Abandoned(*request)) {
        std::lock_guard lock(orphansMutex_);
        abandoned_.push_back({std::move(request), std::move(keepAlive)});
    }
    return status;
}

}  // namespace capture
