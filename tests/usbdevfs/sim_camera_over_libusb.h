// The simulated camera reached the way a real one is: its `sim` backend serves an emulated
// usbdevfs node (umockdev), and the `libusb` backend drives that node through real libusb.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/libusb_backend.h"
#include "umockdev_camera.h"

namespace usbdevfs {

class SimCameraOverLibusb {
public:
    explicit SimCameraOverLibusb(kernel::UsbDeviceBackend& simulated) : simulated_(simulated), node_(simulated)
    {
        std::string error;
        kernel::LibusbOptions options;
        options.device = *kernel::UsbDeviceSelector::Parse(node_.address());
        backend_ = kernel::LibusbBackend::Open(options, error);
        if (backend_ == nullptr) ADD_FAILURE() << error;
    }
    // The libusb backend goes first: it drains its transfers while the node still answers.
    ~SimCameraOverLibusb() { backend_.reset(); }

    // The libusb backend, or the device itself when libusb could not open it (the failure is recorded).
    kernel::UsbDeviceBackend& backend() { return backend_ ? *backend_ : simulated_; }
    UmockdevCamera& node() { return node_; }

private:
    kernel::UsbDeviceBackend& simulated_;
    UmockdevCamera node_;
    std::unique_ptr<kernel::LibusbBackend> backend_;
};

// Skips every test of a program when it does not run under umockdev-wrapper.
class UmockdevEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string why;
        if (!UmockdevCamera::Available(why)) GTEST_SKIP() << why;
    }
};

}  // namespace usbdevfs
