// Driver and device objects and the namespace of device names and symbolic links.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "kernel/io.h"
#include "kernel/pool.h"

namespace {

// Guards the device names, the links, the reference counts and the delete-pending set; every
// function below that reads or changes them holds it.
std::mutex g_namespaceMutex;
std::map<std::string, DEVICE_OBJECT*> g_devices;
std::map<std::string, std::string> g_links;
// Host references of device objects, and the deleted ones that wait for their last reference.
std::map<DEVICE_OBJECT*, int> g_references;
// Device objects passed to IoDeleteDevice while still in g_references; IoDereferenceDevice frees
// them when their count drops to 0.
std::set<DEVICE_OBJECT*> g_deletePending;

// The observer runs under its own lock, so that removing it waits for a call in progress.
std::mutex g_observerMutex;
std::function<void()> g_observer;

// Callers drop g_namespaceMutex before calling this, so an observer may call IoLookupDevice or
// IoListSymbolicLinks without deadlocking on the non-recursive mutex.
void NotifyObserver()
{
    std::lock_guard lock(g_observerMutex);
    if (g_observer) g_observer();
}

NTSTATUS DefaultDispatch(DEVICE_OBJECT*, IRP* irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// A null name becomes the empty string, which marks an unnamed device; snprintf cuts anything
// longer than size - 1 characters.
void CopyName(char* target, std::size_t size, const char* name)
{
    std::snprintf(target, size, "%s", name != nullptr ? name : "");
}

}  // namespace

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driverObject, ULONG deviceExtensionSize, const char* deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN, DEVICE_OBJECT** deviceObject)
{
    *deviceObject = nullptr;
    // A name must fit with its terminator; otherwise CopyName would cut it, and two long names
    // could end up sharing one entry.
    if (deviceName != nullptr && std::strlen(deviceName) >= sizeof(DEVICE_OBJECT::Name))
        return STATUS_INVALID_PARAMETER;
    // Rounds the header size up to a multiple of 16, e.g. 200 becomes 208, so the extension
    // follows in the same block and is freed with it.
    std::size_t extensionOffset = (sizeof(DEVICE_OBJECT) + 15) & ~std::size_t{15};
    auto* memory = static_cast<char*>(ExAllocatePool(NonPagedPool, extensionOffset + deviceExtensionSize));
    if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(memory, 0, extensionOffset + deviceExtensionSize);
    auto* device = reinterpret_cast<DEVICE_OBJECT*>(memory);
    device->DriverObject = driverObject;
    device->Flags = DO_DEVICE_INITIALIZING;
    device->Characteristics = deviceCharacteristics;
    device->DeviceType = deviceType;
    device->StackSize = 1;
    device->DeviceExtension = deviceExtensionSize > 0 ? memory + extensionOffset : nullptr;
    device->DeviceExtensionSize = deviceExtensionSize;
    CopyName(device->Name, sizeof(device->Name), deviceName);
    {
        std::lock_guard lock(g_namespaceMutex);
        // Unnamed devices never enter g_devices, so they cannot collide and cannot be found by
        // name.
        if (device->Name[0] != '\0') {
            if (!g_devices.emplace(device->Name, device).second) {
                // On a collision nothing has been linked yet, so freeing the block is enough and
                // *deviceObject stays null.
                ExFreePool(memory);
                return STATUS_OBJECT_NAME_COLLISION;
            }
        }
        // New devices go to the head of the driver's list.
        device->NextDevice = driverObject->DeviceObject;
        driverObject->DeviceObject = device;
    }
    *deviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* deviceObject)
{
    bool named = false;
    bool referenced = false;
    {
        std::lock_guard lock(g_namespaceMutex);
        named = deviceObject->Name[0] != '\0';
        if (named) g_devices.erase(deviceObject->Name);
        DEVICE_OBJECT** link = &deviceObject->DriverObject->DeviceObject;
        while (*link != nullptr && *link != deviceObject) link = &(*link)->NextDevice;
        // A device not found in the driver's list is left alone; the rest of the deletion still
        // runs.
        if (*link == deviceObject) *link = deviceObject->NextDevice;
        referenced = g_references.count(deviceObject) != 0;
        if (referenced) g_deletePending.insert(deviceObject);
    }
    // With host references outstanding the memory stays valid until the last IoDereferenceDevice.
    if (!referenced) ExFreePool(deviceObject);
    if (named) NotifyObserver();
}

NTSTATUS IoCreateSymbolicLink(const char* symbolicLinkName, const char* deviceName)
{
    std::unique_lock lock(g_namespaceMutex);
    // A link may not reuse a link name or a device name. The target is not checked, so a link to a
    // missing device makes lookups return null.
    if (g_links.count(symbolicLinkName) != 0 || g_devices.count(symbolicLinkName) != 0)
        return STATUS_OBJECT_NAME_COLLISION;
    g_links.emplace(symbolicLinkName, deviceName);
    lock.unlock();
    NotifyObserver();
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(const char* symbolicLinkName)
{
    std::unique_lock lock(g_namespaceMutex);
    if (g_links.erase(symbolicLinkName) == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    lock.unlock();
    NotifyObserver();
    return STATUS_SUCCESS;
}

namespace kernel {

DRIVER_OBJECT* IoCreateDriverObject(const char* name)
{
    auto* driver = new DRIVER_OBJECT{};
    CopyName(driver->DriverName, sizeof(driver->DriverName), name);
    // Every major function fails with STATUS_INVALID_DEVICE_REQUEST until the driver installs its
    // own routine.
    for (auto& routine : driver->MajorFunction) routine = DefaultDispatch;
    return driver;
}

void IoDeleteDriverObject(DRIVER_OBJECT* driverObject)
{
    delete driverObject;
}

namespace {

// Under g_namespaceMutex.
DEVICE_OBJECT* FindLocked(const char* name)
{
    std::string target = name;
    // A link names a device (never another link here); follow it once.
    if (auto link = g_links.find(target); link != g_links.end()) target = link->second;
    auto device = g_devices.find(target);
    return device != g_devices.end() ? device->second : nullptr;
}

}  // namespace

DEVICE_OBJECT* IoLookupDevice(const char* name)
{
    std::lock_guard lock(g_namespaceMutex);
    return FindLocked(name);
}

DEVICE_OBJECT* IoReferenceDevice(const char* name)
{
    std::lock_guard lock(g_namespaceMutex);
    DEVICE_OBJECT* device = FindLocked(name);
    // Each successful call must be matched by one IoDereferenceDevice.
    if (device != nullptr) ++g_references[device];
    return device;
}

void IoDereferenceDevice(DEVICE_OBJECT* deviceObject)
{
    {
        std::lock_guard lock(g_namespaceMutex);
        auto found = g_references.find(deviceObject);
        // A pointer with no host references is ignored.
        if (found == g_references.end()) return;
        if (--found->second > 0) return;
        g_references.erase(found);
        // A device that was never deleted stays alive; only one already passed to IoDeleteDevice
        // is freed here, outside the lock.
        if (g_deletePending.erase(deviceObject) == 0) return;
    }
    ExFreePool(deviceObject);
}

bool IoDeviceDeletePending(DEVICE_OBJECT* deviceObject)
{
    std::lock_guard lock(g_namespaceMutex);
    return g_deletePending.count(deviceObject) != 0;
}

std::vector<std::string> IoListSymbolicLinks(const char* prefix)
{
    std::lock_guard lock(g_namespaceMutex);
    std::vector<std::string> names;
    for (const auto& [name, target] : g_links) {
        // An empty prefix matches every link.
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

bool IoSetNamespaceObserver(std::function<void()> observer)
{
    std::lock_guard lock(g_observerMutex);
    // Only one observer at a time: installing over an existing one fails, and an empty function
    // clears it. Because clearing takes g_observerMutex, it waits for a call in progress.
    if (observer && g_observer) return false;
    g_observer = std::move(observer);
    return true;
}

}  // namespace kernel
