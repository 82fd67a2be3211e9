// A USB device behind real libusb without hardware: a umockdev test bed whose usbdevfs node is
// served by one of our USB device backends (normally the `sim` backend with the simulated camera).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/usb_backend.h"

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;
struct _UMockdevIoctlData;

namespace usbdevfs {

struct DeviceOptions {
    std::uint8_t bus = 1;
    std::uint8_t address = 2;
    std::uint8_t port = 1;  // on the bus's root hub
    // A kernel driver holds interface 0: claiming fails with EBUSY until it is detached.
    bool kernelDriverBound = false;
};

// The device node is a FIFO that the handler keeps full while nothing can be reaped, so
// libusb's poll for "writable" sleeps; freeing one page of it wakes libusb when a URB is
// ready (and for good once the device is gone). Nothing here polls or spins.
//
// Threads: the constructor and destructor run on the test's thread; ioctls arrive on
// umockdev's worker thread; completions arrive from the backend's threads. mutex_ guards
// everything below it; backend calls are made without it (the backend may complete inline).
class UmockdevCamera final : kernel::UsbCompletionSink {
public:
    // False (and the reason) when the process does not run under umockdev-wrapper.
    static bool Available(std::string& why);

    UmockdevCamera(kernel::UsbDeviceBackend& backend, DeviceOptions options = {});
    ~UmockdevCamera();
    UmockdevCamera(const UmockdevCamera&) = delete;
    UmockdevCamera& operator=(const UmockdevCamera&) = delete;

    // "BUS/DEV" of the emulated device, as --usb takes it.
    std::string address() const;
    // "BUS-PORT" of the emulated device, the kernel's name for it (--usb takes it too).
    std::string portPath() const;
    // The device disappears: every ioctl fails with ENODEV and the "remove" uevent is sent.
    void unplug();

    // Counts for tests.
    int claims() const;
    int releases() const;
    int clearHalts() const;
    int discards() const;
    bool kernelDriverBound() const;

private:
    struct Urb;

    static int HandleIoctl(_UMockdevIoctlBase*, _UMockdevIoctlClient* client, void* self);
    void handle(_UMockdevIoctlClient* client);
    long submitUrb(_UMockdevIoctlData* arg, int& error);
    long reapUrb(_UMockdevIoctlData* arg, int& error);
    long discardUrb(_UMockdevIoctlData* arg, int& error);
    void complete(kernel::UsbTransfer& transfer) override;
    // Caller holds mutex_.
    void wakeClient();
    void sleepClient();
    void noteResult(kernel::UsbResult result);

    kernel::UsbDeviceBackend& backend_;
    const DeviceOptions options_;
    _UMockdevTestbed* testbed_ = nullptr;
    _UMockdevIoctlBase* handler_ = nullptr;
    std::string sysfsPath_;
    std::string devicePath_;
    int fifo_ = -1;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<Urb>> submitted_;  // by the client's URB address
    std::deque<std::unique_ptr<Urb>> reapable_;
    bool awake_ = false;  // one page of the FIFO is free
    bool gone_ = false;
    bool removalSent_ = false;
    bool driverBound_ = false;
    int claims_ = 0;
    int releases_ = 0;
    int clearHalts_ = 0;
    int discards_ = 0;
};

}  // namespace usbdevfs
