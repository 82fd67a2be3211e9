// The `libusb` USB device backend: asynchronous transfers, one event thread, removal, safe teardown.
#include "kernel/libusb_backend.h"
#include "kernel/log.h"
#include "kernel/thread_name.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>

namespace kernel {
namespace {

// Endpoint value that cancelAndDrain reads as every endpoint at once.
constexpr std::uint8_t kAllEndpoints = 0xFF;
// How long teardown, abort and reset wait for cancelled transfers' callbacks.
constexpr std::chrono::seconds kDrainWait{5};
// Longest the event thread waits in one poll; it is woken earlier for stopping.
constexpr timeval kEventPoll{0, 250'000};

// Time-outs map to Error just like plain errors, and any status not listed also gives Error.
UsbResult ResultOf(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbResult::Ok;
    case LIBUSB_TRANSFER_STALL: return UsbResult::Stall;
    case LIBUSB_TRANSFER_OVERFLOW: return UsbResult::Overflow;
    case LIBUSB_TRANSFER_CANCELLED: return UsbResult::Cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbResult::NoDevice;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_TIMED_OUT: return UsbResult::Error;
    }
    return UsbResult::Error;
}

UsbResult ResultOfError(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS: return UsbResult::Ok;
    case LIBUSB_ERROR_PIPE: return UsbResult::Stall;
    case LIBUSB_ERROR_OVERFLOW: return UsbResult::Overflow;
    case LIBUSB_ERROR_NOT_FOUND: return UsbResult::Stall;  // no such interface or alternate setting
    case LIBUSB_ERROR_NO_DEVICE: return UsbResult::NoDevice;
    default: return UsbResult::Error;
    }
}

// Bus and address zero-padded to three digits: bus 1, address 5 gives "001/005", the same form as
// the usbfs path in Open's permission error.
std::string AddressOf(libusb_device* device)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%03u/%03u", libusb_get_bus_number(device), libusb_get_device_address(device));
    return text;
}

// True when the device sits where the selector says: bus and device number, or bus and port path.
bool At(libusb_device* device, const UsbDeviceSelector& where)
{
    if (libusb_get_bus_number(device) != where.bus) return false;
    // Without a port path, the device number on the bus must match.
    if (!where.byPort()) return libusb_get_device_address(device) == where.device;
    std::uint8_t ports[8] = {};
    // libusb returns the path depth or a negative error, and a negative never equals a size, so
    // such a device does not match. Example: bus 2 with ports {1, 4} matches only a device two
    // hops deep, on port 4 behind port 1.
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    return depth == static_cast<int>(where.ports.size()) && std::equal(where.ports.begin(), where.ports.end(), ports);
}

// The isochronous packets of a transfer lie back to back from the buffer's start, as libusb lays them.
bool PacketsContiguous(const UsbTransfer& t)
{
    // Example: two 100-byte packets at offsets 0 and 100 end at 200, so the buffer must hold at
    // least 200; a transfer length of 0 skips the size check.
    std::uint64_t next = 0;
    for (const UsbIsoPacket& p : t.packets) {
        if (p.offset != next) return false;
        next += p.length;
    }
    return next <= t.length || t.length == 0;
}

}  // namespace

// One per submission, handed to libusb as user_data; number is a fresh key in live_, so drain
// waits follow this submission even when the same UsbTransfer is submitted again.
struct LibusbBackend::Flight {
    LibusbBackend* backend;
    UsbTransfer* transfer;
    UsbCompletionSink* sink;
    std::uint64_t number;
};

// ---------------------------------------------------------------- opening and closing

std::unique_ptr<LibusbBackend> LibusbBackend::Open(const LibusbOptions& options, std::string& error)
{
    std::unique_ptr<LibusbBackend> self(new LibusbBackend());
    // A failed init leaves context_ null, so the destructor does not call libusb_exit.
    if (const int r = libusb_init(&self->context_); r != 0) {
        self->context_ = nullptr;
        error = std::string("cannot start libusb: ") + libusb_strerror(r);
        return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(self->context_, &list);
    libusb_device* found = nullptr;
    std::string refused;
    // A negative count from libusb skips the loop and ends in the "not connected" error.
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
        const UsbDeviceId id{descriptor.idVendor, descriptor.idProduct};
        // By address, the device must also carry an accepted id, and refused keeps the reason so
        // the error says why a present device was passed over; by id, the first device with that
        // id wins.
        if (options.device.byAddress()) {
            if (!At(list[i], options.device)) continue;
            if (std::find(options.acceptedIds.begin(), options.acceptedIds.end(), id) == options.acceptedIds.end()) {
                refused = options.device.describe() + " is " + FormatUsbId(id) + ", not a camera this build knows";
                continue;
            }
        } else if (id != *options.device.id) {
            continue;
        }
        found = list[i];
        self->id_ = id;
        break;
    }
    if (found == nullptr) {
        error = refused.empty() ? options.device.describe() + " is not connected" : refused;
        libusb_free_device_list(list, 1);
        return nullptr;
    }
    // The handle holds its own reference to the device, so the list can be freed with unref right
    // after; the address is read before that, while found is still valid.
    const int opened = libusb_open(found, &self->handle_);
    const std::string address = AddressOf(found);
    libusb_free_device_list(list, 1);
    if (opened != 0) {
        // A null handle_ makes the destructor skip teardown and only end the context.
        self->handle_ = nullptr;
        error = opened == LIBUSB_ERROR_ACCESS
                    ? "no permission to open USB device " + address + " (/dev/bus/usb/" + address +
                          "): install the camera's udev rule and join the camdriver group"
                    : "cannot open USB device " + address + ": " + libusb_strerror(opened);
        return nullptr;
    }
    self->interface_ = options.interfaceNumber;
    if (options.detachKernelDriver && libusb_kernel_driver_active(self->handle_, self->interface_) == 1) {
        if (const int r = libusb_detach_kernel_driver(self->handle_, self->interface_); r != 0) {
            error = "cannot detach the kernel driver from interface " + std::to_string(self->interface_) + " of " +
                    address + ": " + libusb_strerror(r);
            return nullptr;
        }
        // Remembered so the destructor gives the interface back to the kernel driver.
        self->kernelDriverDetached_ = true;
    }
    if (!self->claim(error)) {
        error = "USB device " + address + ": " + error;
        return nullptr;
    }
    // Only removals of devices with our vendor and product are reported, and deviceLeft then
    // checks that it is our device.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        self->hotplugRegistered_ = libusb_hotplug_register_callback(
                                       self->context_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                                       self->id_.vendor, self->id_.product, LIBUSB_HOTPLUG_MATCH_ANY,
                                       [](libusb_context*, libusb_device* device, libusb_hotplug_event, void* backend) {
                                           static_cast<LibusbBackend*>(backend)->deviceLeft(device);
                                           return 0;
                                       },
                                       self.get(), &self->hotplug_) == 0;
    }
    LibusbBackend* raw = self.get();
    // eventThreadId_ is written under mutex_, the lock cancelAndDrain reads it under, so a drain
    // on any thread sees the event thread's id.
    std::lock_guard lock(self->mutex_);
    self->events_ = std::thread([raw] { raw->runEvents(); });
    self->eventThreadId_ = self->events_.get_id();
    return self;
}

bool LibusbBackend::claim(std::string& error)
{
    const int r = libusb_claim_interface(handle_, interface_);
    if (r == 0) {
        claimed_ = true;
        return true;
    }
    if (r == LIBUSB_ERROR_BUSY) {
        // BUSY is split by whether a kernel driver is bound, so the message points at the right
        // remedy.
        const bool kernel = libusb_kernel_driver_active(handle_, interface_) == 1;
        error = "interface " + std::to_string(interface_) + " is busy: " +
                (kernel ? std::string("a kernel driver holds it (run with --detach-kernel-driver to take it over)")
                        : std::string("another program has claimed it"));
    } else {
        error = "cannot claim interface " + std::to_string(interface_) + ": " + libusb_strerror(r);
    }
    return false;
}

LibusbBackend::~LibusbBackend()
{
    if (handle_ != nullptr) {
        {
            std::lock_guard lock(mutex_);
            // From here submit refuses new transfers, so sinks that resubmit cannot refill what
            // the drain below waits on.
            stopping_ = true;
        }
        // The event thread is still running, so the cancelled transfers' callbacks can arrive
        // while this waits.
        cancelAndDrain(kAllEndpoints);
        bool drained;
        {
            std::lock_guard lock(mutex_);
            drained = live_.empty();
        }
        bool gone;
        {
            std::lock_guard lock(mutex_);
            gone = gone_;
        }
        // A removed device gets no requests, but releasing the claim is still done on the handle.
        if (claimed_ && !gone) libusb_set_interface_alt_setting(handle_, interface_, 0);
        if (claimed_) libusb_release_interface(handle_, interface_);
        if (kernelDriverDetached_ && !gone) libusb_attach_kernel_driver(handle_, interface_);
        if (hotplugRegistered_) libusb_hotplug_deregister_callback(context_, hotplug_);
        // Closing with a transfer still out would free what libusb may yet write to, so in that
        // case the handle stays open.
        if (drained) {
            libusb_close(handle_);
        } else {
            // A transfer whose callback never came may still be written by the system: keep its handle.
            kernel::Log(kernel::LogLevel::Warning, "USB transfers did not finish; leaving the device handle open");
        }
        stopEvents_ = true;
        // Wakes the event thread out of its poll so it sees stopEvents_ now rather than up to 250
        // ms later.
        libusb_interrupt_event_handler(context_);
        if (events_.joinable()) events_.join();
        // Undrained: libusb_exit is skipped too, since the handle left open belongs to this
        // context.
        if (!drained) return;
    }
    if (context_ != nullptr) libusb_exit(context_);
}

void LibusbBackend::runEvents()
{
    NameThisThread("usb-events");
    while (!stopEvents_.load()) {
        timeval wait = kEventPoll;
        // Transfer and hotplug callbacks are run from inside this call, so on this thread.
        libusb_handle_events_timeout_completed(context_, &wait, nullptr);
    }
}

void LibusbBackend::deviceLeft(libusb_device* device)
{
    // Hotplug matches by id only; another device of the same model leaving is ignored here.
    if (device != libusb_get_device(handle_)) return;
    std::lock_guard lock(mutex_);
    gone_ = true;
}

bool LibusbBackend::noteGone(int libusbError)
{
    // Callers pass any result code, success included; only NO_DEVICE marks the device gone.
    if (libusbError != LIBUSB_ERROR_NO_DEVICE) return false;
    std::lock_guard lock(mutex_);
    gone_ = true;
    return true;
}

// ---------------------------------------------------------------- synchronous requests

UsbControlResult LibusbBackend::controlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                                std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(mutex_);
        // Refused while the port is disabled or the device is gone, without touching libusb.
        if (gone_ || !enabled_) return {UsbResult::NoDevice, 0};
    }
    // Asynchronous under the hood, waited for here: the transfer is freed only after its callback
    // has said so under our lock (libusb's own synchronous call races its event thread on the free).
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), setup.wLength));
    // Setup packet first, then the data stage. Example: a 64-byte span with wLength 18 moves at
    // most 18 bytes, and the setup is written with 18. The buffer is on the heap so a callback
    // after a give-up still finds it.
    auto owned = std::make_unique<std::vector<std::uint8_t>>(LIBUSB_CONTROL_SETUP_SIZE + length);
    std::vector<std::uint8_t>& buffer = *owned;
    libusb_fill_control_setup(buffer.data(), setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, length);
    // OUT data goes into the buffer before submitting; IN data is copied out only after success.
    if ((setup.bmRequestType & kUsbDirectionIn) == 0)
        std::copy(data.begin(), data.begin() + length, buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
    libusb_transfer* native = libusb_alloc_transfer(0);
    if (native == nullptr) return {UsbResult::Error, 0};
    struct Wait {
        LibusbBackend* self;
        bool done = false;
    };
    // Heap-held for the same reason as the buffer: the callback sets done through this pointer.
    auto waiting = std::make_unique<Wait>(Wait{this});
    Wait& wait = *waiting;
    // At least 1 ms is passed as the timeout, since 0 means no limit to libusb.
    libusb_fill_control_transfer(
        native, handle_, buffer.data(),
        [](libusb_transfer* t) {
            auto* w = static_cast<Wait*>(t->user_data);
            std::lock_guard lock(w->self->mutex_);
            w->done = true;
            w->self->drained_.notify_all();
        },
        &wait, static_cast<unsigned>(std::max<long>(timeout.count(), 1)));
    if (const int r = libusb_submit_transfer(native); r != 0) {
        libusb_free_transfer(native);
        // A submit that fails with NO_DEVICE marks the device gone for later calls.
        noteGone(r);
        return {ResultOfError(r), 0};
    }
    {
        std::unique_lock lock(mutex_);
        // libusb ends the transfer at its timeout; the margin only guards against a lost callback.
        if (!drained_.wait_for(lock, timeout + kDrainWait, [&] { return wait.done; })) {
            // After the long wait the transfer is cancelled and given one more drain period for
            // its callback.
            libusb_cancel_transfer(native);
            if (!drained_.wait_for(lock, kDrainWait, [&] { return wait.done; })) {
                kernel::Log(kernel::LogLevel::Warning,
                            "a USB control request did not finish; its transfer is left alone");
                // A callback that still comes finds its buffer and flag.
                owned.release();
                waiting.release();
                return {UsbResult::Error, 0};
            }
        }
    }
    const libusb_transfer_status status = native->status;
    // actual_length is clamped into 0..length, so the copy below never runs past the data stage.
    const auto moved = static_cast<std::uint32_t>(std::clamp(native->actual_length, 0, static_cast<int>(length)));
    libusb_free_transfer(native);
    if (status != LIBUSB_TRANSFER_COMPLETED) {
        // A NO_DEVICE completion marks the device gone, just as a NO_DEVICE error code does.
        if (status == LIBUSB_TRANSFER_NO_DEVICE) noteGone(LIBUSB_ERROR_NO_DEVICE);
        return {ResultOf(status), 0};
    }
    if ((setup.bmRequestType & kUsbDirectionIn) != 0)
        std::copy(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE + moved,
                  data.begin());
    return {UsbResult::Ok, moved};
}

UsbResult LibusbBackend::setConfiguration(std::uint8_t configurationValue)
{
    {
        std::lock_guard lock(mutex_);
        if (gone_) return UsbResult::NoDevice;
    }
    int current = -1;
    if (const int r = libusb_get_configuration(handle_, &current); r != 0) {
        noteGone(r);
        return ResultOfError(r);
    }
    if (current == configurationValue) {
        // The system keeps the configuration; selecting it again only brings the interface back to alternate 0.
        if (configurationValue == 0 || !claimed_) return UsbResult::Ok;
        const int r = libusb_set_interface_alt_setting(handle_, interface_, 0);
        noteGone(r);
        return ResultOfError(r);
    }
    // libusb refuses a configuration change while an interface is claimed, so the claim is dropped
    // first and taken again afterwards.
    if (claimed_) {
        libusb_release_interface(handle_, interface_);
        claimed_ = false;
    }
    // libusb reads -1 as the unconfigured state, which configuration value 0 asks for.
    const int r = libusb_set_configuration(handle_, configurationValue == 0 ? -1 : configurationValue);
    if (r != 0) {
        noteGone(r);
        return ResultOfError(r);
    }
    std::string error;
    // Any configuration but 0 is claimed again; a failed claim leaves claimed_ false and the
    // reason in the log.
    if (configurationValue != 0 && !claim(error)) {
        kernel::Log(kernel::LogLevel::Error, "%s", error.c_str());
        return UsbResult::Error;
    }
    return UsbResult::Ok;
}

UsbResult LibusbBackend::setInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting)
{
    {
        std::lock_guard lock(mutex_);
        if (gone_) return UsbResult::NoDevice;
    }
    if (interfaceNumber != interface_) return UsbResult::Stall;  // only the claimed interface is ours
    const int r = libusb_set_interface_alt_setting(handle_, interfaceNumber, alternateSetting);
    noteGone(r);
    return ResultOfError(r);
}

UsbResult LibusbBackend::resetEndpoint(std::uint8_t endpoint)
{
    {
        std::lock_guard lock(mutex_);
        if (gone_) return UsbResult::NoDevice;
    }
    // Clears the halt on the endpoint; the result is mapped as everywhere else.
    const int r = libusb_clear_halt(handle_, endpoint);
    noteGone(r);
    return ResultOfError(r);
}

UsbDeviceBackend::PortStatus LibusbBackend::portStatus()
{
    std::lock_guard lock(mutex_);
    // The first value is true only while the device is present and enabled, the second while it is
    // present.
    return {!gone_ && enabled_, !gone_};
}

UsbResult LibusbBackend::resetPort()
{
    {
        std::lock_guard lock(mutex_);
        if (gone_) return UsbResult::NoDevice;
    }
    // No transfer stays in flight across the reset.
    cancelAndDrain(kAllEndpoints);
    const int r = libusb_reset_device(handle_);
    // NOT_FOUND: the device came back as another device (its descriptors changed): this handle is gone.
    if (r == LIBUSB_ERROR_NOT_FOUND || noteGone(r)) {
        std::lock_guard lock(mutex_);
        gone_ = true;
        return UsbResult::NoDevice;
    }
    // Only a successful reset enables the port; other errors leave enabled_ as it was.
    if (r == 0) {
        std::lock_guard lock(mutex_);
        enabled_ = true;
    }
    return ResultOfError(r);
}

UsbResult LibusbBackend::enablePort()
{
    std::lock_guard lock(mutex_);
    if (gone_) return UsbResult::NoDevice;
    // Only sets the flag; no USB request goes out.
    enabled_ = true;
    return UsbResult::Ok;
}

// ---------------------------------------------------------------- asynchronous transfers

bool LibusbBackend::submit(UsbTransfer& transfer, UsbCompletionSink& sink)
{
    const bool iso = transfer.type == UsbTransferType::Isochronous;
    // An isochronous transfer needs packets laid out as PacketsContiguous checks, and any other
    // type must have none.
    if (iso && (transfer.packets.empty() || !PacketsContiguous(transfer))) return false;
    if (!iso && !transfer.packets.empty()) return false;
    libusb_transfer* native = libusb_alloc_transfer(iso ? static_cast<int>(transfer.packets.size()) : 0);
    if (native == nullptr) return false;
    // Freed in TransferDone after the callback, or below when it is not submitted.
    auto* flight = new Flight{this, &transfer, &sink, 0};
    const int length = static_cast<int>(transfer.length);
    switch (transfer.type) {
    case UsbTransferType::Bulk:
        // A timeout of 0 means no limit: these transfers end only by completion, error or cancel.
        libusb_fill_bulk_transfer(native, handle_, transfer.endpoint, transfer.buffer, length,
                                  &LibusbBackend::TransferDone, flight, 0);
        break;
    case UsbTransferType::Interrupt:
        libusb_fill_interrupt_transfer(native, handle_, transfer.endpoint, transfer.buffer, length,
                                       &LibusbBackend::TransferDone, flight, 0);
        break;
    case UsbTransferType::Isochronous:
        libusb_fill_iso_transfer(native, handle_, transfer.endpoint, transfer.buffer, length,
                                 static_cast<int>(transfer.packets.size()), &LibusbBackend::TransferDone, flight, 0);
        // Each packet starts as NotAccessed with no data, and TransferDone fills in what arrived.
        for (std::size_t i = 0; i < transfer.packets.size(); ++i) {
            native->iso_packet_desc[i].length = transfer.packets[i].length;
            transfer.packets[i].actualLength = 0;
            transfer.packets[i].result = UsbResult::NotAccessed;
        }
        break;
    }
    // Isochronous packets are short by nature; the flag would turn every such transfer into an error.
    if (!iso && !transfer.shortTransferOk && (transfer.endpoint & kUsbDirectionIn) != 0)
        native->flags |= LIBUSB_TRANSFER_SHORT_NOT_OK;
    // Reset before submitting, since TransferDone may run on the event thread as soon as libusb
    // accepts the transfer.
    transfer.result = UsbResult::Ok;
    transfer.actualLength = 0;

    std::lock_guard lock(mutex_);
    int r = LIBUSB_ERROR_NO_DEVICE;
    // A transfer already in active_ is not submitted again while its earlier submission is out.
    if (!gone_ && enabled_ && !stopping_ && !active_.contains(&transfer)) {
        flight->number = nextFlight_++;
        // Submitted while holding mutex_: TransferDone takes the same lock before touching active_
        // and live_, so its bookkeeping cannot run before these entries exist.
        r = libusb_submit_transfer(native);
        if (r == 0) {
            active_[&transfer] = native;
            live_[flight->number] = transfer.endpoint;
            return true;
        }
    }
    if (r == LIBUSB_ERROR_NO_DEVICE && !stopping_) gone_ = true;
    delete flight;
    libusb_free_transfer(native);
    return false;
}

void LibusbBackend::TransferDone(libusb_transfer* native)
{
    // Runs on the event thread, once per submission.
    auto* flight = static_cast<Flight*>(native->user_data);
    LibusbBackend& self = *flight->backend;
    UsbTransfer& t = *flight->transfer;
    t.result = ResultOf(native->status);
    if (t.type == UsbTransferType::Isochronous) {
        t.actualLength = 0;
        bool anyOk = false;
        for (std::size_t i = 0; i < t.packets.size(); ++i) {
            const libusb_iso_packet_descriptor& d = native->iso_packet_desc[i];
            UsbIsoPacket& p = t.packets[i];
            // Per packet, at most the length asked for; on a failed or cancelled transfer each
            // packet takes the transfer's result.
            p.actualLength = std::min(d.actual_length, p.length);
            p.result = native->status == LIBUSB_TRANSFER_COMPLETED ? ResultOf(d.status) : t.result;
            if (native->status == LIBUSB_TRANSFER_CANCELLED && d.status == LIBUSB_TRANSFER_COMPLETED &&
                d.actual_length > 0)
                p.result = UsbResult::Ok;  // arrived before the cancel took effect
            anyOk = anyOk || p.result == UsbResult::Ok;
            t.actualLength += p.actualLength;
        }
        // The transfer's result is the packets': good when any packet arrived.
        if (native->status == LIBUSB_TRANSFER_COMPLETED) t.result = anyOk ? UsbResult::Ok : t.packets.front().result;
    } else {
        // Non-isochronous: actual_length clamped into 0..the submitted length.
        t.actualLength = static_cast<std::uint32_t>(std::clamp(native->actual_length, 0, native->length));
    }
    {
        std::lock_guard lock(self.mutex_);
        // The entry is removed only while it still maps to this libusb transfer.
        if (auto it = self.active_.find(&t); it != self.active_.end() && it->second == native) self.active_.erase(it);
        if (native->status == LIBUSB_TRANSFER_NO_DEVICE) self.gone_ = true;
    }
    // The sink may resubmit `t` from here; the libusb transfer is ours until freed below.
    flight->sink->complete(t);
    libusb_free_transfer(native);
    {
        std::lock_guard lock(self.mutex_);
        // Erased from live_ only after the sink has returned and the libusb transfer is freed, so
        // a drain that sees its number gone can rely on both.
        self.live_.erase(flight->number);
    }
    self.drained_.notify_all();
    // The Flight is deleted last, after its number was used above.
    delete flight;
}

void LibusbBackend::cancel(UsbTransfer& transfer)
{
    std::lock_guard lock(mutex_);
    // Cancelling is asynchronous: the transfer still ends through TransferDone, and a transfer not
    // in flight is ignored.
    if (auto it = active_.find(&transfer); it != active_.end()) libusb_cancel_transfer(it->second);
}

void LibusbBackend::abortEndpoint(std::uint8_t endpoint)
{
    cancelAndDrain(endpoint);
}

void LibusbBackend::cancelAndDrain(std::uint8_t endpoint)
{
    std::unique_lock lock(mutex_);
    std::vector<std::uint64_t> waitFor;
    // The numbers are captured before cancelling, so the wait covers exactly the submissions live
    // now, not ones a sink submits later.
    for (const auto& [number, address] : live_)
        if (endpoint == kAllEndpoints || address == endpoint) waitFor.push_back(number);
    for (const auto& [transfer, native] : active_)
        if (endpoint == kAllEndpoints || transfer->endpoint == endpoint) libusb_cancel_transfer(native);
    // The event thread runs the callbacks: it must not wait for itself.
    if (std::this_thread::get_id() == eventThreadId_) return;
    // Waits up to kDrainWait and returns either way; the destructor checks live_ itself
    // afterwards.
    drained_.wait_for(lock, kDrainWait, [&] {
        return std::none_of(waitFor.begin(), waitFor.end(), [&](std::uint64_t n) { return live_.contains(n); });
    });
}

}  // namespace kernel
