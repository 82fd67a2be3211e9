// Instance directories and settings stores of the driver host.
#include "instance.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kernel/usb_device_id.h"
#include "registry/process_registry.h"
#include "user/host_directory.h"

namespace camdriverd {

std::string InstanceStorePath(const std::string& instance, const std::string& registry)
{
    // An explicit store wins, then the environment variable, but only when it is set and not
    // empty.
    if (!registry.empty()) return registry;
    if (const char* chosen = std::getenv(camdev::kRegistryPathVariable); chosen != nullptr && *chosen != '\0')
        return chosen;
    // An empty result means the default store.
    if (instance == devproto::kDefaultInstance) return {};
    const std::string standard = camdev::DefaultRegistryStorePath();
    if (standard.empty()) return {};
    // Example: the default store DIR/registry.db and the instance "cam2" give
    // DIR/registry-cam2.db.
    return (std::filesystem::path(standard).parent_path() / ("registry-" + instance + ".db")).string();
}

std::unique_ptr<RuntimeDirectory> OpenInstanceDirectory(const std::string& root, const std::string& instance,
                                                        std::string& error)
{
    if (!devproto::ValidInstanceName(instance)) {
        error = "'" + instance + "' cannot be an instance name (1-64 letters, digits, _ - . : @; not starting with .)";
        return nullptr;
    }
    if (root.empty() || root[0] != '/') {
        error = "the runtime directory must be an absolute path, not '" + root + "'";
        return nullptr;
    }
    // Only the last path component is created, so missing parents fail. An existing directory is
    // accepted and its mode left unchanged, and the 0750 mode is still subject to the umask.
    if (mkdir(root.c_str(), 0750) != 0 && errno != EEXIST) {
        error = "cannot create the runtime directory " + root + ": " + std::strerror(errno);
        return nullptr;
    }
    return RuntimeDirectory::Open(root + "/" + instance, error);
}

std::string DeviceIdText(kernel::UsbDeviceBackend& device)
{
    std::uint8_t descriptor[18] = {};
    // GET_DESCRIPTOR (device), as every host asks a device that arrives.
    const kernel::UsbSetupPacket setup{kernel::kUsbDirectionIn, 0x06, 0x0100, 0, sizeof descriptor};
    const kernel::UsbControlResult result = device.controlTransfer(setup, descriptor, std::chrono::milliseconds(1000));
    // A reply shorter than 12 bytes would not reach the vendor and product fields at offsets 8 to
    // 11.
    if (result.result != kernel::UsbResult::Ok || result.actualLength < 12) return {};
    // Both ids are little-endian: byte 8 is the low byte of the vendor id and byte 9 its high
    // byte.
    return kernel::FormatUsbId({static_cast<std::uint16_t>(descriptor[8] | descriptor[9] << 8),
                                static_cast<std::uint16_t>(descriptor[10] | descriptor[11] << 8)});
}

}  // namespace camdriverd
