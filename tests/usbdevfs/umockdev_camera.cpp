// usbdevfs ioctls of one emulated USB device, served by a USB device backend.
#include "umockdev_camera.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace usbdevfs {
namespace {

using kernel::UsbResult;

// sleepClient writes pages of this size until the FIFO is full, and wakeClient reads one such page
// back, so exactly one page of room makes the node writable.
constexpr std::size_t kPage = 4096;  // a pipe frees a slot per page read
// A control URB whose data stage (its buffer minus the 8-byte setup packet) is longer than this is
// refused with EINVAL in submitUrb.
constexpr std::uint32_t kMaxControlData = 4096;
// Checked against buffer_length before any of the client's buffer is resolved, so a huge length
// never reaches umockdev_ioctl_data_resolve.
constexpr std::uint32_t kMaxTransfer = 1 << 20;  // larger URBs are refused like the kernel's usbfs memory limit
// Bounds number_of_packets, and with it the size resolved for the struct plus its packet
// descriptors.
constexpr int kMaxIsoPackets = 128;
// Used for the descriptor reads in the constructor and for control URBs, which both run
// synchronously on the calling thread.
constexpr std::chrono::milliseconds kControlTimeout{5000};

// The urb status the kernel reports for a result (negative errno).
int StatusOf(UsbResult result)
{
    // Each backend result has one fixed negative errno, which reapUrb stores as the URB status and
    // as each iso packet's status.
    switch (result) {
    case UsbResult::Ok: return 0;
    case UsbResult::Stall: return -EPIPE;
    case UsbResult::Error: return -EPROTO;
    case UsbResult::Overflow: return -EOVERFLOW;
    case UsbResult::NotAccessed: return -EXDEV;
    case UsbResult::Cancelled: return -ENOENT;
    case UsbResult::NoDevice: return -ESHUTDOWN;
    }
    // Reached only for a value outside the listed enumerators.
    return -EPROTO;
}

// Two lowercase hex digits per byte, with no separators, for the record's "H: descriptors=" line;
// for example the bytes 0x12 and 0x01 give "1201".
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // Two digits plus the NUL that snprintf always writes.
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", b);
        text += pair;
    }
    return text;
}

// Issues a standard GET_DESCRIPTOR request to the device, with the descriptor type in the high
// byte of wValue and index 0.
std::vector<std::uint8_t> Descriptor(kernel::UsbDeviceBackend& backend, std::uint8_t type, std::uint16_t length)
{
    std::vector<std::uint8_t> bytes(length);
    const kernel::UsbSetupPacket setup{0x80, 0x06, static_cast<std::uint16_t>(type << 8), 0, length};
    const kernel::UsbControlResult r = backend.controlTransfer(setup, bytes, kControlTimeout);
    // A failed request yields an empty vector, and a short reply is trimmed to the bytes actually
    // returned.
    bytes.resize(r.result == UsbResult::Ok ? r.actualLength : 0);
    return bytes;
}

}  // namespace

// One URB from SUBMITURB until the client has reaped it.
struct UmockdevCamera::Urb {
    // The value of the client's pointer to its usbdevfs_urb, read from the ioctl argument before
    // resolving; it keys submitted_ and is what DISCARDURB names.
    std::uint64_t clientAddress = 0;
    UMockdevIoctlData* urb = nullptr;   // our reference; the client's struct and its iso descriptors
    UMockdevIoctlData* data = nullptr;  // the client's buffer, owned by `urb`
    // Filled from the client's buffer at submit and copied back whole at reap; the backend only
    // ever touches this copy.
    std::vector<std::uint8_t> buffer;   // what the backend reads and writes
    // Empty for every type except isochronous; reapUrb uses that emptiness to decide whether to
    // write packet descriptors.
    std::vector<kernel::UsbIsoPacket> packets;
    // Its address is how complete() finds which Urb a finished transfer belongs to.
    kernel::UsbTransfer transfer;
    // A negative errno from StatusOf, written into the client's struct at reap.
    int status = 0;
    std::uint32_t actualLength = 0;
    // Drops the reference submitUrb took with g_object_ref; `data` belongs to `urb` and is not
    // released separately.
    ~Urb()
    {
        if (urb != nullptr) g_object_unref(urb);
    }
};

namespace {

// Cameras that live at the same time share one test bed: umockdev's preloaded library (also in
// the programs a test starts) sees the test bed its environment names, and that is one.
std::mutex g_testbedMutex;
// Created by the first camera and shared by all cameras alive at the same time.
UMockdevTestbed* g_testbed = nullptr;  // guarded by g_testbedMutex
// Counts cameras holding the shared test bed; each holds its own GObject reference.
int g_testbedUsers = 0;                // guarded by g_testbedMutex

// Returns a reference the caller must give back with ReleaseTestbed: the first user gets the one
// umockdev_testbed_new creates, later users an added reference.
UMockdevTestbed* SharedTestbed()
{
    std::lock_guard lock(g_testbedMutex);
    // The post-increment tests the old count, so only a caller seeing 0 creates the test bed.
    if (g_testbedUsers++ == 0) return g_testbed = umockdev_testbed_new();
    return static_cast<UMockdevTestbed*>(g_object_ref(g_testbed));
}

void ReleaseTestbed(UMockdevTestbed* testbed)
{
    std::lock_guard lock(g_testbedMutex);
    // When the last user leaves, the global is cleared so the next camera creates a fresh test
    // bed; the unref then drops this caller's reference.
    if (--g_testbedUsers == 0) g_testbed = nullptr;
    g_object_unref(testbed);
}

// The kernel's name of the device: bus, then the port it is plugged into ("1-2").
std::string PortPath(const DeviceOptions& options)
{
    // For bus 1 and port 1 this gives "1-1".
    return std::to_string(options.bus) + "-" + std::to_string(options.port);
}

}  // namespace

// Only checks that LD_PRELOAD names the umockdev preload library somewhere; `why` is left
// untouched on success.
bool UmockdevCamera::Available(std::string& why)
{
    // umockdev redirects device nodes and sysfs only with its library preloaded.
    const char* preload = std::getenv("LD_PRELOAD");
    // A substring match, so the library may appear anywhere in a list of preloads.
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return true;
    why = "needs umockdev: run under umockdev-wrapper (Debian package umockdev)";
    return false;
}

// Builds a udev record from the device's own descriptors, adds it to the shared test bed, swaps
// the node for a full FIFO and attaches the ioctl handler; a failed add returns early with only
// the test bed held.
UmockdevCamera::UmockdevCamera(kernel::UsbDeviceBackend& backend, DeviceOptions options)
    : backend_(backend), options_(options), driverBound_(options.kernelDriverBound)
{
    // The system configures a device when it arrives.
    backend_.setConfiguration(1);
    // The device descriptor, 18 bytes, starts the descriptors blob.
    std::vector<std::uint8_t> descriptors = Descriptor(backend_, 1, 18);
    // Reads only the 9-byte configuration header first, because bytes 2 and 3 hold the
    // little-endian total length of the whole configuration.
    const std::vector<std::uint8_t> head = Descriptor(backend_, 2, 9);
    // With a short or failed header, only the device descriptor is published.
    if (head.size() == 9) {
        const std::vector<std::uint8_t> configuration =
            Descriptor(backend_, 2, static_cast<std::uint16_t>(head[2] | head[3] << 8));
        descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    }
    char node[32];
    // Bus 1 and address 2 give "bus/usb/001/002", the zero-padded form used in /dev.
    std::snprintf(node, sizeof(node), "bus/usb/%03u/%03u", options.bus, options.address);
    devicePath_ = std::string("/dev/") + node;
    // Bus 1 and address 2 give (1 - 1) * 128 + 2 - 1 = 1.
    const unsigned minor = (options.bus - 1u) * 128u + options.address - 1u;
    // The attribute values end in an escaped "\n", so each sysfs attribute file reads back with a
    // trailing newline.
    const std::string record = std::string("P: /devices/pci0000:00/usb") + std::to_string(options.bus) + "/" +
                               PortPath(options) + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVNAME=" + devicePath_ +
                               "\nE: DEVTYPE=usb_device\nE: BUSNUM=" + std::to_string(options.bus) +
                               "\nE: DEVNUM=" + std::to_string(options.address) +
                               "\nA: busnum=" + std::to_string(options.bus) +
                               "\\n\nA: devnum=" + std::to_string(options.address) +
                               "\\n\nA: speed=12\\n\nA: dev=189:" + std::to_string(minor) +
                               "\\n\nA: bConfigurationValue=1\\n\nH: descriptors=" + Hex(descriptors) + "\n";
    // Taken before adding the record, so an early return still leaves a reference for the
    // destructor to release.
    testbed_ = SharedTestbed();
    GError* error = nullptr;
    // On failure sysfsPath_ stays empty and handler_ stays null, so the destructor neither removes
    // the device nor detaches a handler.
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error->message);
        g_error_free(error);
        return;
    }
    // The same device path as the record's P: line, under /sys; the destructor removes the device
    // and unplug sends its uevent by this path.
    sysfsPath_ = std::string("/sys/devices/pci0000:00/usb") + std::to_string(options.bus) + "/" + PortPath(options);
    // Replace the plain file umockdev made for the node by a FIFO whose fill level we control.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::string fifoPath = std::string(root) + devicePath_;
    g_free(root);
    // The plain file must go first, since mkfifo fails on an existing path.
    unlink(fifoPath.c_str());
    // O_RDWR opens the FIFO without waiting for another end, and O_NONBLOCK lets sleepClient stop
    // once it is full; if either call fails, fifo_ stays -1 and waking and sleeping do nothing.
    if (mkfifo(fifoPath.c_str(), 0660) == 0) fifo_ = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    {
        std::lock_guard lock(mutex_);
        // sleepClient does nothing unless awake_ is set, so it is raised first to make the initial
        // fill happen; the node then starts unwritable because nothing can be reaped.
        awake_ = true;
        sleepClient();
    }
    handler_ = umockdev_ioctl_base_new();
    // Every ioctl on the node reaches HandleIoctl with this object as its user data.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UmockdevCamera::HandleIoctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed_, devicePath_.c_str(), handler_, &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error->message);
        g_error_free(error);
    }
}

// Detaches the handler and removes the device first so no new ioctl arrives, then aborts what is
// in flight while the Urb records still exist.
UmockdevCamera::~UmockdevCamera()
{
    if (testbed_ != nullptr) {
        if (handler_ != nullptr) umockdev_testbed_detach_ioctl(testbed_, devicePath_.c_str(), nullptr);
        if (!sysfsPath_.empty()) umockdev_testbed_remove_device(testbed_, sysfsPath_.c_str());
    }
    // Whatever the client left in flight is taken back before our records go.
    backend_.abortEndpoint(0xFF);
    // Endpoints 1 to 15 in both directions: the OUT address as is and the IN address with the
    // direction bit set.
    for (std::uint8_t endpoint = 1; endpoint < 16; ++endpoint) {
        backend_.abortEndpoint(endpoint);
        backend_.abortEndpoint(endpoint | kernel::kUsbDirectionIn);
    }
    if (handler_ != nullptr) g_object_unref(handler_);
    if (testbed_ != nullptr) ReleaseTestbed(testbed_);
    // The FIFO is closed last, after nothing can call wakeClient or sleepClient any more.
    if (fifo_ >= 0) close(fifo_);
}

std::string UmockdevCamera::portPath() const
{
    return PortPath(options_);
}

std::string UmockdevCamera::address() const
{
    // With the default options this is "1/2".
    return std::to_string(options_.bus) + "/" + std::to_string(options_.address);
}

// Waking the client lets libusb's poll return so its reaps see ENODEV; removalSent_ makes the
// "remove" uevent go out once, shared with noteResult.
void UmockdevCamera::unplug()
{
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        wakeClient();
        if (removalSent_) return;
        removalSent_ = true;
    }
    // Sent without mutex_ held.
    umockdev_testbed_uevent(testbed_, sysfsPath_.c_str(), "remove");
}

// Each counter is written on umockdev's ioctl thread, so it is read under mutex_ from the test's
// thread.
int UmockdevCamera::claims() const
{
    std::lock_guard lock(mutex_);
    return claims_;
}
int UmockdevCamera::releases() const
{
    std::lock_guard lock(mutex_);
    return releases_;
}
int UmockdevCamera::clearHalts() const
{
    std::lock_guard lock(mutex_);
    return clearHalts_;
}
int UmockdevCamera::discards() const
{
    std::lock_guard lock(mutex_);
    return discards_;
}
bool UmockdevCamera::kernelDriverBound() const
{
    std::lock_guard lock(mutex_);
    return driverBound_;
}

void UmockdevCamera::wakeClient()
{
    // Once awake_ is set, another read would free a second page, so waking is idempotent.
    if (awake_ || fifo_ < 0) return;
    std::array<std::uint8_t, kPage> page;
    // awake_ is set only when a page was actually read, so a failed read leaves the next call free
    // to try again.
    if (read(fifo_, page.data(), page.size()) > 0) awake_ = true;
}

void UmockdevCamera::sleepClient()
{
    // Skipped when already full, so repeated empty reaps do not rewrite the FIFO.
    if (!awake_ || fifo_ < 0) return;
    const std::array<std::uint8_t, kPage> page{};
    // Writes zero pages until the non-blocking write fails because the FIFO is full.
    while (write(fifo_, page.data(), page.size()) > 0) {}
    awake_ = false;
}

// Only NoDevice counts; it marks the device gone as unplug does. The caller must not hold mutex_,
// since this locks it.
void UmockdevCamera::noteResult(UsbResult result)
{
    if (result != UsbResult::NoDevice) return;
    bool send;
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        wakeClient();
        send = !removalSent_;
        removalSent_ = true;
    }
    // The uevent goes out at most once, whether unplug or a backend result saw the device go
    // first.
    if (send) umockdev_testbed_uevent(testbed_, sysfsPath_.c_str(), "remove");
}

// ---------------------------------------------------------------- ioctls

int UmockdevCamera::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    // Returning TRUE tells umockdev the ioctl is handled; handle completes the client on every
    // path.
    static_cast<UmockdevCamera*>(self)->handle(client);
    return TRUE;
}

void UmockdevCamera::handle(UMockdevIoctlClient* client)
{
    // The client's request code and its argument, which handle resolves as needed.
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    int error = 0;
    long result = 0;
    // Resolves the argument as a pointer to `size` bytes of client memory, or gives nullptr when
    // it cannot be resolved or is shorter.
    const auto value = [&](std::size_t size) -> std::uint8_t* {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
        if (d == nullptr || static_cast<std::size_t>(d->data_len) < size) return nullptr;
        return d->data;
    };
    bool gone;
    {
        std::lock_guard lock(mutex_);
        gone = gone_;
    }
    // After the device is gone, reaping and discarding still work so libusb can take back its
    // URBs; every other request fails with ENODEV.
    if (gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB && request != USBDEVFS_DISCARDURB) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
        if (std::uint8_t* p = value(4)) {
            // Both capabilities are reported for every device.
            const std::uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
            std::memcpy(p, &caps, 4);
        }
        break;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        std::uint8_t* p = value(4);
        std::uint32_t number = 0;
        if (p != nullptr) std::memcpy(&number, p, 4);
        std::lock_guard lock(mutex_);
        // Only interface 0 exists; a missing argument or any other number gives EINVAL.
        if (p == nullptr || number != 0) {
            error = EINVAL;
        } else if (request == USBDEVFS_CLAIMINTERFACE) {
            if (driverBound_)
                error = EBUSY;
            else
                ++claims_;
        } else {
            ++releases_;
        }
        break;
    }
    case USBDEVFS_GETDRIVER: {
        std::lock_guard lock(mutex_);
        // ENODATA tells libusb no kernel driver holds the interface.
        if (!driverBound_) {
            error = ENODATA;
        } else if (std::uint8_t* p = value(sizeof(usbdevfs_getdriver))) {
            auto* d = reinterpret_cast<usbdevfs_getdriver*>(p);
            std::snprintf(d->driver, sizeof(d->driver), "uvcvideo");
        }
        break;
    }
    case USBDEVFS_IOCTL: {
        std::uint8_t* p = value(sizeof(usbdevfs_ioctl));
        std::lock_guard lock(mutex_);
        if (p == nullptr) {
            error = EFAULT;
        } else if (reinterpret_cast<usbdevfs_ioctl*>(p)->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            // Detaching with no driver bound reports ENODATA, and the driver stays unbound either
            // way.
            if (!driverBound_) error = ENODATA;
            driverBound_ = false;
        } else if (reinterpret_cast<usbdevfs_ioctl*>(p)->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            // Reconnecting binds the driver again only if the device started with one bound.
            driverBound_ = options_.kernelDriverBound;
        } else {
            error = ENOTTY;
        }
        break;
    }
    case USBDEVFS_SETCONFIGURATION: {
        std::int32_t configuration = 0;
        if (std::uint8_t* p = value(4)) std::memcpy(&configuration, p, 4);
        // A negative value is sent as configuration 0, and an unreadable argument leaves the value
        // 0 as well.
        const UsbResult r = backend_.setConfiguration(static_cast<std::uint8_t>(std::max(configuration, 0)));
        noteResult(r);
        if (r != UsbResult::Ok) error = r == UsbResult::NoDevice ? ENODEV : EPIPE;
        // The sysfs attribute follows the backend, so libusb reads back the active configuration.
        if (r == UsbResult::Ok)
            umockdev_testbed_set_attribute_int(testbed_, sysfsPath_.c_str(), "bConfigurationValue",
                                               std::max(configuration, 0));
        break;
    }
    case USBDEVFS_SETINTERFACE:
        if (std::uint8_t* p = value(sizeof(usbdevfs_setinterface))) {
            const auto* s = reinterpret_cast<usbdevfs_setinterface*>(p);
            const UsbResult r = backend_.setInterface(static_cast<std::uint8_t>(s->interface),
                                                      static_cast<std::uint8_t>(s->altsetting));
            noteResult(r);
            // Only NoDevice becomes ENODEV; every other failure is EPIPE.
            if (r != UsbResult::Ok) error = r == UsbResult::NoDevice ? ENODEV : EPIPE;
        }
        break;
    case USBDEVFS_CLEAR_HALT: {
        std::uint32_t endpoint = 0;
        if (std::uint8_t* p = value(4)) std::memcpy(&endpoint, p, 4);
        const UsbResult r = backend_.resetEndpoint(static_cast<std::uint8_t>(endpoint));
        noteResult(r);
        if (r != UsbResult::Ok) error = r == UsbResult::NoDevice ? ENODEV : EPIPE;
        std::lock_guard lock(mutex_);
        // Counted even when the backend call fails.
        ++clearHalts_;
        break;
    }
    case USBDEVFS_RESET: {
        // The system configures the device again after a reset, as it was.
        UsbResult r = backend_.resetPort();
        // The configuration is restored only after a successful port reset, and a failure of
        // either step is ENODEV.
        if (r == UsbResult::Ok) r = backend_.setConfiguration(1);
        noteResult(r);
        if (r != UsbResult::Ok) error = ENODEV;
        break;
    }
    case USBDEVFS_SUBMITURB: result = submitUrb(arg, error); break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: result = reapUrb(arg, error); break;
    case USBDEVFS_DISCARDURB: result = discardUrb(arg, error); break;
    default: error = ENOTTY; break;
    }
    // Any error makes the ioctl return -1 with that errno; otherwise it returns `result`.
    umockdev_ioctl_client_complete(client, error == 0 ? result : -1, error);
}

long UmockdevCamera::submitUrb(UMockdevIoctlData* arg, int& error)
{
    auto urb = std::make_unique<Urb>();
    // The argument still holds the client's own pointer here; resolving replaces it with a local
    // copy.
    std::memcpy(&urb->clientAddress, arg->data, sizeof(urb->clientAddress));
    UMockdevIoctlData* head = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (head == nullptr) {
        error = EFAULT;
        return -1;
    }
    const usbdevfs_urb fields = *reinterpret_cast<const usbdevfs_urb*>(head->data);
    // Rejected before resolving the buffer or the packet descriptors, so neither is sized by an
    // unchecked value.
    if (fields.buffer_length < 0 || static_cast<std::uint32_t>(fields.buffer_length) > kMaxTransfer ||
        fields.number_of_packets < 0 || fields.number_of_packets > kMaxIsoPackets) {
        error = EINVAL;
        return -1;
    }
    const bool iso = fields.type == USBDEVFS_URB_TYPE_ISO;
    // The isochronous packet descriptors follow the struct in the client's memory.
    const std::size_t size =
        sizeof(usbdevfs_urb) + (iso ? fields.number_of_packets * sizeof(usbdevfs_iso_packet_desc) : 0);
    // An iso URB needs at least one packet, and the argument must be reloaded so it can be
    // resolved again at the larger size.
    if (iso && (fields.number_of_packets == 0 || !umockdev_ioctl_data_reload(arg, nullptr))) {
        error = EINVAL;
        return -1;
    }
    // Resolving swapped the client's pointer in `arg` for a local copy; a reload keeps that copy.
    if (iso) std::memcpy(arg->data, &urb->clientAddress, sizeof(urb->clientAddress));
    // Resolved again at the full size so the iso packet descriptors come into the same copy of the
    // client's memory.
    urb->urb = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
    if (urb->urb == nullptr) {
        error = EFAULT;
        return -1;
    }
    // Kept until the Urb is destroyed; reapUrb hands this same object back to the client.
    g_object_ref(urb->urb);
    const auto length = static_cast<std::uint32_t>(fields.buffer_length);
    if (length > 0) {
        // The client's buffer pointer sits in the struct's `buffer` field and is resolved from
        // there.
        urb->data = umockdev_ioctl_data_resolve(urb->urb, offsetof(usbdevfs_urb, buffer), length, nullptr);
        if (urb->data == nullptr) {
            error = EFAULT;
            return -1;
        }
        urb->buffer.assign(urb->data->data, urb->data->data + length);
    }
    kernel::UsbTransfer& t = urb->transfer;
    t.endpoint = fields.endpoint;
    t.buffer = urb->buffer.data();
    t.length = length;
    // Short transfers are allowed unless the client set USBDEVFS_URB_SHORT_NOT_OK.
    t.shortTransferOk = (fields.flags & USBDEVFS_URB_SHORT_NOT_OK) == 0;
    switch (fields.type) {
    // Control URBs run synchronously here and go straight to reapable_, never into submitted_, so
    // discarding one gives EINVAL.
    case USBDEVFS_URB_TYPE_CONTROL: {
        // length < 8 is tested first, so length - 8 cannot wrap.
        if (length < 8 || length - 8 > kMaxControlData) {
            error = EINVAL;
            return -1;
        }
        const std::uint8_t* s = urb->buffer.data();
        // The first 8 bytes of the buffer are the setup packet, its three 16-bit fields
        // little-endian.
        const kernel::UsbSetupPacket setup{s[0], s[1], static_cast<std::uint16_t>(s[2] | s[3] << 8),
                                           static_cast<std::uint16_t>(s[4] | s[5] << 8),
                                           static_cast<std::uint16_t>(s[6] | s[7] << 8)};
        // The data stage is the smaller of wLength and the room after the setup; for example, a
        // 72-byte buffer with wLength 18 gives 18 bytes.
        const std::uint32_t data = std::min<std::uint32_t>(setup.wLength, length - 8);
        const kernel::UsbControlResult r =
            backend_.controlTransfer(setup, std::span(urb->buffer.data() + 8, data), kControlTimeout);
        noteResult(r.result);
        urb->status = StatusOf(r.result);
        urb->actualLength = r.actualLength;
        std::lock_guard lock(mutex_);
        reapable_.push_back(std::move(urb));
        // Makes the node writable so libusb reaps the finished control URB.
        wakeClient();
        return 0;
    }
    case USBDEVFS_URB_TYPE_BULK: t.type = kernel::UsbTransferType::Bulk; break;
    case USBDEVFS_URB_TYPE_INTERRUPT: t.type = kernel::UsbTransferType::Interrupt; break;
    case USBDEVFS_URB_TYPE_ISO: {
        t.type = kernel::UsbTransferType::Isochronous;
        const auto* descriptors =
            reinterpret_cast<const usbdevfs_iso_packet_desc*>(urb->urb->data + sizeof(usbdevfs_urb));
        std::uint32_t offset = 0;
        // Packets lie back to back in the buffer; for example, a 3072-byte buffer and three
        // 1024-byte packets give offsets 0, 1024 and 2048.
        for (int i = 0; i < fields.number_of_packets; ++i) {
            const std::uint32_t room = descriptors[i].length;
            // offset never exceeds length here, so length - offset cannot wrap, and a packet
            // overrunning the buffer is refused.
            if (room > length - offset) {
                error = EINVAL;
                return -1;
            }
            // Each packet starts as not accessed, with 0 bytes transferred.
            urb->packets.push_back({offset, room, 0, UsbResult::NotAccessed});
            offset += room;
        }
        t.packets = urb->packets;
        break;
    }
    default: error = EINVAL; return -1;
    }
    // Kept because `urb` is moved into the map before the backend sees the transfer.
    Urb* raw = urb.get();
    {
        std::lock_guard lock(mutex_);
        // A second submit of an address still in flight is refused, since the address is the map's
        // key.
        if (submitted_.contains(raw->clientAddress)) {
            error = EINVAL;
            return -1;
        }
        submitted_[raw->clientAddress] = std::move(urb);
    }
    // Called without mutex_ because the backend may complete the transfer inline, and complete()
    // takes mutex_.
    if (backend_.submit(raw->transfer, *this)) return 0;
    std::lock_guard lock(mutex_);
    // Erasing destroys the Urb and with it the reference to the client's struct.
    submitted_.erase(raw->clientAddress);
    // ENODEV when the device went away, EINVAL for any other refusal.
    error = gone_ ? ENODEV : EINVAL;
    return -1;
}

// Moves the finished transfer's Urb from submitted_ to reapable_ and wakes the client; a transfer
// not found there is ignored.
void UmockdevCamera::complete(kernel::UsbTransfer& transfer)
{
    // Runs on a backend thread: only our own record is written here; the client's memory is
    // written when the URB is reaped, on umockdev's thread.
    noteResult(transfer.result);
    std::lock_guard lock(mutex_);
    for (auto it = submitted_.begin(); it != submitted_.end(); ++it) {
        Urb& urb = *it->second;
        if (&urb.transfer != &transfer) continue;
        // An iso URB stays successful unless it was cancelled or the device is gone, because
        // errors are reported per packet.
        urb.status = transfer.type == kernel::UsbTransferType::Isochronous && transfer.result != UsbResult::Cancelled &&
                             transfer.result != UsbResult::NoDevice
                         ? 0
                         : StatusOf(transfer.result);
        urb.actualLength = transfer.actualLength;
        reapable_.push_back(std::move(it->second));
        submitted_.erase(it);
        wakeClient();
        return;
    }
}

// REAPURB and REAPURBNDELAY both answer at once; they hand over finished URBs in the order they
// finished.
long UmockdevCamera::reapUrb(UMockdevIoctlData* arg, int& error)
{
    std::unique_ptr<Urb> urb;
    {
        std::lock_guard lock(mutex_);
        if (reapable_.empty()) {
            // Refilling the FIFO puts libusb's poll back to sleep; once the device is gone it is
            // left writable so every reap sees ENODEV.
            if (!gone_) sleepClient();
            error = gone_ ? ENODEV : EAGAIN;
            return -1;
        }
        urb = std::move(reapable_.front());
        reapable_.pop_front();
    }
    // The status and lengths are written into the resolved copy of the client's struct.
    auto* fields = reinterpret_cast<usbdevfs_urb*>(urb->urb->data);
    fields->status = urb->status;
    fields->actual_length = static_cast<int>(urb->actualLength);
    // Restarted at 0, then raised once for each packet whose result is not Ok.
    fields->error_count = 0;
    if (!urb->packets.empty()) {
        auto* descriptors = reinterpret_cast<usbdevfs_iso_packet_desc*>(urb->urb->data + sizeof(usbdevfs_urb));
        for (std::size_t i = 0; i < urb->packets.size(); ++i) {
            descriptors[i].actual_length = urb->packets[i].actualLength;
            // The negative errno is stored into the unsigned status field.
            descriptors[i].status = static_cast<unsigned>(StatusOf(urb->packets[i].result));
            if (urb->packets[i].result != UsbResult::Ok) ++fields->error_count;
        }
    }
    // The whole buffer is copied back, for OUT transfers as well as IN.
    if (urb->data != nullptr) std::copy(urb->buffer.begin(), urb->buffer.end(), urb->data->data);
    // The argument is a pointer-sized slot; storing `urb->urb` there returns the client its own
    // URB pointer.
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (slot == nullptr || !umockdev_ioctl_data_set_ptr(slot, 0, urb->urb)) {
        error = EFAULT;
        return -1;
    }
    return 0;
}

long UmockdevCamera::discardUrb(UMockdevIoctlData* arg, int& error)
{
    std::uint64_t address = 0;
    // The argument holds the client's pointer to the URB it wants discarded.
    std::memcpy(&address, arg->data, sizeof(address));
    kernel::UsbTransfer* transfer = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Counted for every discard request, including those that fail.
        ++discards_;
        if (auto it = submitted_.find(address); it != submitted_.end()) transfer = &it->second->transfer;
    }
    // Already finished (waiting to be reaped, or unknown): the kernel says EINVAL.
    if (transfer == nullptr) {
        error = EINVAL;
        return -1;
    }
    // Cancelled without mutex_; the result comes back through complete(), and the client reaps it
    // as usual.
    backend_.cancel(*transfer);
    return 0;
}

}  // namespace usbdevfs
