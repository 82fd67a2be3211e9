// The `libusb` USB device backend: a real camera on the host's USB bus, through libusb-1.0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/usb_backend.h"
#include "kernel/usb_device_id.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace kernel {

struct LibusbOptions {
    UsbDeviceSelector device;
    // A device chosen by bus/device number is taken only if its id is one of these.
    std::vector<UsbDeviceId> acceptedIds{KnownCameraIds().begin(), KnownCameraIds().end()};
    std::uint8_t interfaceNumber = 0;
    // Unbind a kernel driver that holds the interface (and bind it again at close).
    bool detachKernelDriver = false;
};

// Transfers are libusb asynchronous transfers; one event thread runs their callbacks, which
// hand the finished transfer to the sink and only then free the libusb transfer. Removal
// (a transfer or request failing with "no device", or libusb's hot-plug "left" event) marks
// the device gone for good: submit refuses and the port reads not connected.
//
// Threads: every public method may be called from any thread except the event thread, which
// may only submit (a resubmission from inside complete()). mutex_ guards eventThreadId_, active_,
// live_, gone_, enabled_, stopping_; the libusb handle and context are set before the event thread
// starts and released after it is joined.
class LibusbBackend final : public UsbDeviceBackend {
public:
    // Finds, opens and claims the device; nullptr and a message for a person when it cannot.
    static std::unique_ptr<LibusbBackend> Open(const LibusbOptions& options, std::string& error);
    // Cancels what is in flight, waits for every callback, selects alternate 0, releases the
    // interface (gives it back to a detached kernel driver), closes, joins the event thread.
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    UsbDeviceId id() const { return id_; }

    UsbControlResult controlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                     std::chrono::milliseconds timeout) override;
    UsbResult setConfiguration(std::uint8_t configurationValue) override;
    UsbResult setInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) override;
    bool submit(UsbTransfer& transfer, UsbCompletionSink& sink) override;
    void cancel(UsbTransfer& transfer) override;
    void abortEndpoint(std::uint8_t endpoint) override;
    UsbResult resetEndpoint(std::uint8_t endpoint) override;
    PortStatus portStatus() override;
    UsbResult resetPort() override;
    UsbResult enablePort() override;

private:
    struct Flight;  // one submitted transfer, from submit until its callback has returned

    LibusbBackend() = default;
    static void TransferDone(libusb_transfer* native);
    void deviceLeft(libusb_device* device);
    void runEvents();
    // Whether the result says the device is gone; remembers it.
    bool noteGone(int libusbError);
    // Cancels the in-flight transfers of `endpoint` (all when 0xFF) and waits for their callbacks.
    void cancelAndDrain(std::uint8_t endpoint);
    bool claim(std::string& error);

    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    UsbDeviceId id_{};
    std::uint8_t interface_ = 0;
    bool claimed_ = false;  // thread: callers of setConfiguration / destructor
    bool kernelDriverDetached_ = false;
    int hotplug_ = 0;
    bool hotplugRegistered_ = false;

    std::atomic<bool> stopEvents_{false};
    std::thread events_;

    std::mutex mutex_;
    std::thread::id eventThreadId_;
    std::condition_variable drained_;
    std::map<UsbTransfer*, libusb_transfer*> active_;  // submitted, callback not yet started
    std::map<std::uint64_t, std::uint8_t> live_;       // flight number -> endpoint, until callback returned
    std::uint64_t nextFlight_ = 1;
    bool gone_ = false;
    bool enabled_ = true;
    bool stopping_ = false;
};

}  // namespace kernel
