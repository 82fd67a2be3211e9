// The `sim` USB device backend: routes transfers and port requests to the simulated camera in real time.
#include "camera/sim_usb_backend.h"

#include <algorithm>
#include <array>

namespace kernel {
namespace {

// Passed as the endpoint to takeAll, this value selects every queue at once.
constexpr std::uint8_t kAllEndpoints = 0xFF;
// Longest the bus thread sleeps with nothing queued, and longest abort waits for completions.
constexpr std::chrono::milliseconds kIdleWake{100};
// abortEndpoint returns after this long even if some completions are still outstanding.
constexpr std::chrono::seconds kAbortWait{2};

UsbResult resultOf(camera::UsbStatus status)
{
    switch (status) {
    case camera::UsbStatus::Ok: return UsbResult::Ok;
    case camera::UsbStatus::Stall: return UsbResult::Stall;
    case camera::UsbStatus::Error: return UsbResult::Error;
    case camera::UsbStatus::NoDevice: return UsbResult::NoDevice;
    }
    // Reached only for a status value outside the listed enumerators.
    return UsbResult::Error;
}

std::array<std::uint8_t, 8> wireBytes(const UsbSetupPacket& s)
{
    // The setup packet goes out in wire order with its 16-bit fields low byte first. For example,
    // wValue 0x0102 becomes 0x02 then 0x01.
    return {s.bmRequestType,
            s.bRequest,
            static_cast<std::uint8_t>(s.wValue & 0xFF),
            static_cast<std::uint8_t>(s.wValue >> 8),
            static_cast<std::uint8_t>(s.wIndex & 0xFF),
            static_cast<std::uint8_t>(s.wIndex >> 8),
            static_cast<std::uint8_t>(s.wLength & 0xFF),
            static_cast<std::uint8_t>(s.wLength >> 8)};
}

}  // namespace

SimUsbBackend::SimUsbBackend(camera::CameraOptions options) : camera_(clock_, std::move(options))
{
    // The thread starts last, once camera_ and clock_ exist, because run() uses both.
    thread_ = std::thread([this] { run(); });
}

SimUsbBackend::~SimUsbBackend()
{
    Finished done;
    {
        std::lock_guard lock(mutex_);
        // Setting stopping_ under the lock makes submit refuse new transfers once the queues have
        // been drained here.
        stopping_ = true;
        takeAll(kAllEndpoints, UsbResult::Cancelled, done);
    }
    changed_.notify_all();
    // The thread is joined before the sinks run, so no bus-thread completion overlaps these.
    thread_.join();
    complete(done);
}

bool SimUsbBackend::usable()
{
    // The camera is asked before mutex_ is taken, so the camera call never runs under it.
    const bool connected = camera_.connected();
    std::lock_guard lock(mutex_);
    // A lost connection disables the port, and it stays disabled after reconnecting until
    // resetPort or enablePort.
    if (!connected) enabled_ = false;
    return enabled_;
}

void SimUsbBackend::disablePort()
{
    std::lock_guard lock(mutex_);
    enabled_ = false;
}

std::uint64_t SimUsbBackend::currentFrame() const
{
    // The bus frame number is the clock time divided by the frame length. For example, 2.5 ms with
    // 1-ms frames gives frame 2.
    return static_cast<std::uint64_t>(clock_.now() / camera::kBusFrame);
}

// ---------------------------------------------------------------- synchronous requests

UsbControlResult SimUsbBackend::controlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                                std::chrono::milliseconds)
{
    // The timeout is ignored because the camera answers the request at once.
    if (!usable()) return {UsbResult::NoDevice, 0};
    const auto bytes = wireBytes(setup);
    const camera::TransferResult r = camera_.control(bytes, data);
    return {resultOf(r.status), static_cast<std::uint32_t>(r.length)};
}

UsbResult SimUsbBackend::setConfiguration(std::uint8_t configurationValue)
{
    // This is SET_CONFIGURATION: a standard host-to-device request to the device (0x00), request
    // 9, with the configuration in wValue.
    const UsbSetupPacket setup{0x00, 0x09, configurationValue, 0, 0};
    return controlTransfer(setup, {}, std::chrono::milliseconds{0}).result;
}

UsbResult SimUsbBackend::setInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting)
{
    // This is SET_INTERFACE: the recipient is the interface (0x01), request 11, wValue holds the
    // alternate setting and wIndex the interface.
    const UsbSetupPacket setup{0x01, 0x0B, alternateSetting, interfaceNumber, 0};
    return controlTransfer(setup, {}, std::chrono::milliseconds{0}).result;
}

UsbResult SimUsbBackend::resetEndpoint(std::uint8_t endpoint)
{
    if (!usable()) return UsbResult::NoDevice;
    // Only the camera's halt is cleared, and queued transfers stay as they are.
    camera_.clearHalt(endpoint);
    return UsbResult::Ok;
}

UsbDeviceBackend::PortStatus SimUsbBackend::portStatus()
{
    // usable() runs first, so a lost connection shows up as both not enabled and not connected.
    const bool enabled = usable();
    return {enabled, camera_.connected()};
}

UsbResult SimUsbBackend::resetPort()
{
    if (!camera_.connected()) return UsbResult::NoDevice;
    Finished done;
    {
        std::lock_guard lock(mutex_);
        // Every queued transfer is cancelled and the port re-enabled under one lock. The sinks run
        // outside it, before the camera sees the reset.
        takeAll(kAllEndpoints, UsbResult::Cancelled, done);
        enabled_ = true;
    }
    complete(done);
    camera_.portReset();
    return UsbResult::Ok;
}

UsbResult SimUsbBackend::enablePort()
{
    if (!camera_.connected()) return UsbResult::NoDevice;
    std::lock_guard lock(mutex_);
    enabled_ = true;
    return UsbResult::Ok;
}

// ---------------------------------------------------------------- asynchronous transfers

bool SimUsbBackend::submit(UsbTransfer& transfer, UsbCompletionSink& sink)
{
    if (!usable()) return false;
    switch (transfer.endpoint) {
    case camera::endpoint::kVideoIso:
    case camera::endpoint::kAudioIso:
        // Isochronous endpoints accept only isochronous transfers with at least one packet. A
        // false return means nothing was queued and the sink is never called.
        if (transfer.type != UsbTransferType::Isochronous || transfer.packets.empty()) return false;
        break;
    case camera::endpoint::kBulkIn:
    case camera::endpoint::kBulkOut:
    case camera::endpoint::kInterruptIn:
        if (transfer.type == UsbTransferType::Isochronous) return false;
        break;
    default: return false;
    }
    transfer.result = UsbResult::Ok;
    transfer.actualLength = 0;
    std::lock_guard lock(mutex_);
    // This is checked under the lock, so nothing is queued after the destructor has drained the
    // queues.
    if (stopping_) return false;
    Pending p{&transfer, &sink, 0, 0};
    if (transfer.type == UsbTransferType::Isochronous) {
        // As soon as possible: after the frames already given to this endpoint, from the next frame on.
        std::uint64_t& next = isoNextFrame_[transfer.endpoint];
        // For example, with next = 10 and current frame 4 the start is 10. With next = 0 it is 5,
        // and 3 packets then move next to 8.
        p.startFrame = std::max(next, currentFrame() + 1);
        next = p.startFrame + transfer.packets.size();
        for (UsbIsoPacket& packet : transfer.packets) {
            packet.actualLength = 0;
            // Packets never reached before a cancel keep NotAccessed.
            packet.result = UsbResult::NotAccessed;
        }
    }
    queues_[transfer.endpoint].push_back(p);
    changed_.notify_all();
    return true;
}

void SimUsbBackend::cancel(UsbTransfer& transfer)
{
    Finished done;
    {
        std::lock_guard lock(mutex_);
        // operator[] makes an empty queue for an endpoint never used. A transfer not found,
        // because it is already finished or taken, leaves done empty.
        auto& queue = queues_[transfer.endpoint];
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->transfer == &transfer) {
                it->transfer->result = UsbResult::Cancelled;
                done.splice(done.end(), queue, it);
                ++completing_;
                break;
            }
        }
    }
    complete(done);
}

void SimUsbBackend::abortEndpoint(std::uint8_t endpoint)
{
    Finished done;
    {
        std::lock_guard lock(mutex_);
        takeAll(endpoint, UsbResult::Cancelled, done);
    }
    complete(done);
    // Transfers the bus thread took out just before are handed over before abort returns.
    std::unique_lock lock(mutex_);
    // This covers transfers the bus thread spliced into its own list and is completing outside the
    // lock. completing_ reaches 0 only after their sinks have run.
    changed_.wait_for(lock, kAbortWait, [this] { return completing_ == 0; });
}

void SimUsbBackend::takeAll(std::uint8_t endpoint, UsbResult result, Finished& done)
{
    for (auto& [address, queue] : queues_) {
        if (endpoint != kAllEndpoints && address != endpoint) continue;
        // The result is set before the splice, and completing_ rises by the queue's size until
        // complete() lowers it.
        for (Pending& p : queue) p.transfer->result = result;
        completing_ += static_cast<int>(queue.size());
        done.splice(done.end(), queue);
        // Forgetting the next free frame lets the next isochronous submission start at current
        // frame + 1 instead of after the cancelled frames.
        isoNextFrame_.erase(address);
    }
}

void SimUsbBackend::complete(Finished& done)
{
    for (Pending& p : done) {
        UsbTransfer& t = *p.transfer;
        if (t.type == UsbTransferType::Isochronous) {
            t.actualLength = 0;
            // The transfer length is the sum of its packets. For example, 100, 0 and 50 give 150.
            for (const UsbIsoPacket& packet : t.packets) t.actualLength += packet.actualLength;
        }
        // Every caller runs this without holding mutex_, so a sink may submit or cancel again.
        p.sink->complete(t);
    }
    if (done.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // completing_ drops only after all sinks have run, and the notify then wakes
        // abortEndpoint.
        completing_ -= static_cast<int>(done.size());
    }
    changed_.notify_all();
    done.clear();
}

// ---------------------------------------------------------------- the bus frame clock

void SimUsbBackend::run()
{
    // Named, so that a look at a process's threads shows whether a simulated camera runs in it.
    NameThisThread(kBusThreadName);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // With nothing queued the thread sleeps up to 100 ms. submit's notify wakes it early for
        // new work.
        const bool idle = std::all_of(queues_.begin(), queues_.end(), [](const auto& q) { return q.second.empty(); });
        const auto nextFrame = std::chrono::steady_clock::now() + (idle ? kIdleWake : camera::kBusFrame);
        changed_.wait_until(lock, nextFrame);
        if (stopping_) break;
        Finished done;
        if (!camera_.connected()) enabled_ = false;
        // On a disabled port every queued transfer fails with NoDevice.
        if (!enabled_)
            takeAll(kAllEndpoints, UsbResult::NoDevice, done);
        else
            serve(currentFrame(), done);
        if (done.empty()) continue;
        // The lock is released so sinks can call back into submit or cancel, which take mutex_.
        lock.unlock();
        complete(done);
        lock.lock();
    }
}

void SimUsbBackend::serve(std::uint64_t frame, Finished& done)
{
    for (auto& [address, queue] : queues_) {
        // Transfers of one endpoint are served in order: the next starts where the last ended.
        while (!queue.empty()) {
            Pending& p = queue.front();
            const bool finished =
                p.transfer->type == UsbTransferType::Isochronous ? serveIsochronous(p, frame) : serveBulk(p);
            // An unfinished head transfer holds back the rest of its endpoint's queue.
            if (!finished) break;
            ++completing_;
            done.splice(done.end(), queue, queue.begin());
        }
    }
}

bool SimUsbBackend::serveIsochronous(Pending& p, std::uint64_t frame)
{
    UsbTransfer& t = *p.transfer;
    // A packet is known once its bus frame has passed.
    while (p.nextPacket < t.packets.size() && p.startFrame + p.nextPacket < frame) {
        UsbIsoPacket& packet = t.packets[p.nextPacket];
        const camera::TransferResult r = camera_.isochronousIn(t.endpoint, p.startFrame + p.nextPacket,
                                                               std::span(t.buffer + packet.offset, packet.length));
        packet.result = resultOf(r.status);
        packet.actualLength = static_cast<std::uint32_t>(r.length);
        ++p.nextPacket;
    }
    if (p.nextPacket < t.packets.size()) return false;
    const bool anyOk = std::any_of(t.packets.begin(), t.packets.end(),
                                   [](const UsbIsoPacket& packet) { return packet.result == UsbResult::Ok; });
    // The transfer is Ok if any packet is. Otherwise it takes the first packet's result.
    t.result = anyOk ? UsbResult::Ok : t.packets.front().result;
    return true;
}

bool SimUsbBackend::serveBulk(Pending& p)
{
    UsbTransfer& t = *p.transfer;
    // For example, length 4096 with 3072 done leaves room for 1024, below the 1216-byte frame
    // limit.
    const std::uint32_t room = std::min(t.length - t.actualLength, kBulkBytesPerFrame);
    const std::span<std::uint8_t> chunk(t.buffer + t.actualLength, room);
    camera::TransferResult r;
    switch (t.endpoint) {
    case camera::endpoint::kBulkOut: r = camera_.bulkOut(t.endpoint, chunk); break;
    case camera::endpoint::kInterruptIn: r = camera_.interruptIn(t.endpoint, chunk); break;
    default: r = camera_.bulkIn(t.endpoint, chunk); break;
    }
    // An error ends the transfer and keeps the bytes already moved in actualLength.
    if (!r.ok()) {
        t.result = resultOf(r.status);
        return true;
    }
    t.actualLength += static_cast<std::uint32_t>(r.length);
    if (t.actualLength >= t.length) return true;
    // An OUT transfer ends only when its whole buffer has gone. For example, an IN read of 500
    // bytes into 1216 of room ends the transfer, while 0 bytes keeps it queued.
    if (t.endpoint == camera::endpoint::kBulkOut) return false;
    // Less than asked for ends an IN transfer (a short packet); nothing at all is a NAK.
    return r.length > 0 && r.length < room;
}

}  // namespace kernel
