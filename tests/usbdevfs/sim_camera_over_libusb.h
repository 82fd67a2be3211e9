// The simulated camera reached the way a real one is: its `sim` backend serves an emulated
// usbdevfs node (umockdev), and the `libusb` backend drives that node through real libusb.
#pragma once

#include <memory>
#include <string>

#include "kernel/libusb_backend.h"
#include "umockdev_camera.h"

namespace usbdevfs {

class SimCameraOverLibusb {
public:
    explicit SimCameraOverLibusb(kernel::UsbDeviceBackend& simulated) : simulated_(simulated), node_(simulated)
    {
        kernel::LibusbOptions options;
        options.device = *kernel::UsbDeviceSelector::Parse(node_.address());
        backend_ = kernel::LibusbBackend::Open(options, error_);
    }
    // The libusb backend goes first: it drains its transfers while the node still answers.
    ~SimCameraOverLibusb() { backend_.reset(); }
    SimCameraOverLibusb(const SimCameraOverLibusb&) = delete;
    SimCameraOverLibusb& operator=(const SimCameraOverLibusb&) = delete;

    // Why libusb could not open the node; empty when it did.
    const std::string& error() const { return error_; }
    // The libusb backend, or the simulated device itself when libusb could not open the node.
    kernel::UsbDeviceBackend& backend() { return backend_ ? *backend_ : simulated_; }
    UmockdevCamera& node() { return node_; }

private:
    kernel::UsbDeviceBackend& simulated_;
    UmockdevCamera node_;
    std::string error_;
    std::unique_ptr<kernel::LibusbBackend> backend_;
};

}  // namespace usbdevfs
