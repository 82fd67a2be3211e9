// One driver host per camera: its instance name picks its socket directory below the runtime
// root and its own settings store, so several cameras are served at once.
#pragma once

#include <memory>
#include <string>

#include "kernel/usb_backend.h"
#include "runtime_directory.h"

namespace camdriverd {

// The settings store of an instance: `registry` when given, else $CAMDEV_REGISTRY (both name one
// store explicitly); else the default store for the instance "default", and a store of its own
// beside it ("registry-NAME.db") for any other name, so a camera plugged back into its port
// finds its settings again. Empty means the default store.
std::string InstanceStorePath(const std::string& instance, const std::string& registry);

// Opens ROOT/NAME (ROOT made first when missing, mode 0750). Null with `error` set when the name
// cannot be a directory name or the directory cannot be had (a host already serves it).
std::unique_ptr<RuntimeDirectory> OpenInstanceDirectory(const std::string& root, const std::string& instance,
                                                        std::string& error);

// "VID:PID" of the device, read from its device descriptor; empty when it does not answer.
std::string DeviceIdText(kernel::UsbDeviceBackend& device);

}  // namespace camdriverd
