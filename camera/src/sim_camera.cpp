// The simulated camera's USB device side: standard and vendor requests, data pipes, port state.
#include "camera/sim_camera.h"

#include <algorithm>

#include "camera/wire_format.h"

namespace camera {
namespace {

namespace request {
// Standard USB request codes.
constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetAddress = 0x05;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
constexpr std::uint8_t kGetInterface = 0x0A;
constexpr std::uint8_t kSetInterface = 0x0B;
constexpr std::uint8_t kVendorWriteType = 0x41;  // host to device, vendor, interface
constexpr std::uint8_t kVendorWrite = 0x08;
constexpr std::uint8_t kVendorReadType = 0xC1;  // device to host, vendor, interface
constexpr std::uint8_t kVendorRead = 0x00;
// Bits 5 and 6 of the request type select standard, class or vendor requests. Bits 0 to 4 select
// the recipient.
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kStandard = 0x00;
constexpr std::uint8_t kVendor = 0x40;
constexpr std::uint8_t kRecipientEndpoint = 0x02;
}  // namespace request

// Firmware information block 16: product text, then the version (minor, major) in the last two bytes.
constexpr std::uint8_t kInfoBlockNumber = 16;
constexpr std::array<std::uint8_t, 16> kInfoBlock = {'Z', 'V', 'Q', 'M', '5', '0', '5',  ' ',
                                                     'F', 'W', ' ', 'v', '1', '.', 0x07, 0x01};

// How long the interpreter stays busy per kind of command.
constexpr Micros kQuickCommand{2000};
// `execute` stores these in CommandOutcome::busyFor. Each command starts at kQuickCommand, and
// some cases raise it.
constexpr Micros kRegisterBurst{1000};
constexpr Micros kModeChange{10000};
constexpr Micros kErase{30000};
constexpr Micros kCapture{150000};
constexpr Micros kFetch{5000};

// Code 1 maps to subsample level 0, code 2 to level 1, and any other code to level 2. `execute`
// only passes codes 1, 2 and 4.
constexpr std::uint8_t resolutionLevel(std::uint8_t code)
{
    return code == 1 ? 0 : code == 2 ? 1 : 2;
}

TransferResult status(UsbStatus s)
{
    return {s, 0};
}

// A copy is limited by the source, the host's buffer and wLength, so a short descriptor request
// gets the leading bytes.
TransferResult copyOut(std::span<const std::uint8_t> from, std::span<std::uint8_t> to, std::size_t limit)
{
    const std::size_t n = std::min({from.size(), to.size(), limit});
    std::copy_n(from.begin(), n, to.begin());
    return {UsbStatus::Ok, n};
}

}  // namespace

// The interpreter runs commands through `execute` on this object. The fault source, the
// still-picture maker and the video stream are all seeded from `options_.seed`, so a given seed
// replays the same behaviour.
SimCamera::SimCamera(const Clock& clock, CameraOptions options, Mode9Encoder encoder)
    : clock_(clock), options_(std::move(options)), encoder_(std::move(encoder)), descriptors_(options_),
      faults_(options_.seed), interpreter_([this](const CommandPacket& packet) { return execute(packet); }, faults_),
      scene_(options_.scene, options_.illuminance, options_.lightKelvin), still_(encoder_, options_.seed),
      video_(scene_, encoder_, options_.seed)
{
    now_ = clock_.now();
    // When `storedPictures` is set, the store starts with a seeded set of pictures.
    if (options_.storedPictures) still_.fillSeededSet(store_, scene_);
}

// ---------------------------------------------------------------- time

void SimCamera::advanceTo(Micros now)
{
    // `now_` never moves backward, because isochronous calls pass times derived from bus frames
    // that may lag the clock. The interpreter and the video stream advance before any pending
    // update is applied.
    now_ = std::max(now_, now);
    interpreter_.advance(now_);
    video_.advance(now_, controller_);
    // A pending update completes by setting the update bit again once its due time has passed.
    if (updatePending_ && now_ >= updateDue_) {
        updatePending_ = false;
        controller_.write(reg::kUpdate, controller_.read(reg::kUpdate) | reg::kUpdateBit);
    }
}

// While a glitch lasts, every transfer fails without consulting the fault source. Armed
// TransferError faults are therefore not used up during a glitch.
bool SimCamera::failsOnBus(Micros now)
{
    return now < glitchUntil_ || faults_.fire(Fault::TransferError);
}

// ---------------------------------------------------------------- port

bool SimCamera::connected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

// Unplugging keeps the register values. Only `plug` resets them.
void SimCamera::unplug()
{
    std::lock_guard lock(mutex_);
    connected_ = false;
    configuration_ = 0;
    alternate_ = 0;
    video_.flush();
    bulkQueue_.clear();
}

void SimCamera::plug()
{
    std::lock_guard lock(mutex_);
    // Plugging in a camera that is already connected changes nothing, so its registers and mode
    // survive.
    if (connected_) return;
    // A camera plugged in again powers up afresh.
    connected_ = true;
    controller_.reset();
    sensor_.reset();
    interpreter_.reset();
    stopStreaming();
    pcMode_ = resolutionSet_ = updatePending_ = false;
    halted_.clear();
}

// A port reset drops the configuration, alternate setting, halts and queued data. It keeps the
// registers, PC mode and streaming state, and it ends any glitch.
void SimCamera::portReset()
{
    std::lock_guard lock(mutex_);
    if (!connected_) return;
    advanceTo(clock_.now());
    configuration_ = 0;
    alternate_ = 0;
    halted_.clear();
    video_.flush();
    bulkQueue_.clear();
    glitchUntil_ = Micros{0};
}

// ---------------------------------------------------------------- default pipe

TransferResult SimCamera::control(std::span<const std::uint8_t, SetupPacket::kSize> setupBytes,
                                  std::span<std::uint8_t> data)
{
    std::lock_guard lock(mutex_);
    if (!connected_) return status(UsbStatus::NoDevice);
    advanceTo(clock_.now());
    if (failsOnBus(now_)) return status(UsbStatus::Error);
    const SetupPacket setup = SetupPacket::parse(setupBytes);
    // The data span is cut to wLength, so no handler reads or writes past what the host asked for.
    if (data.size() > setup.length) data = data.first(setup.length);
    // Class requests and other request types stall.
    switch (setup.requestType & request::kTypeMask) {
    case request::kStandard: return standardRequest(setup, data);
    case request::kVendor: return vendorRequest(setup, data);
    default: return status(UsbStatus::Stall);
    }
}

TransferResult SimCamera::standardRequest(const SetupPacket& setup, std::span<std::uint8_t> data)
{
    switch (setup.request) {
    case request::kGetStatus: {
        // GET_STATUS answers with two zero bytes.
        const std::array<std::uint8_t, 2> zero{};
        return copyOut(zero, data, setup.length);
    }
    case request::kClearFeature:
        // CLEAR_FEATURE aimed at an endpoint clears that endpoint's halt. For other recipients the
        // request is accepted and has no effect.
        if ((setup.requestType & 0x1F) == request::kRecipientEndpoint)
            halted_.erase(static_cast<std::uint8_t>(setup.index));
        return status(UsbStatus::Ok);
    case request::kSetAddress: return status(UsbStatus::Ok);
    case request::kGetDescriptor: {
        const std::uint8_t type = setup.value >> 8;
        const std::uint8_t index = setup.value & 0xFF;
        // A device descriptor is returned for any index, but a configuration descriptor only for
        // index 0. String and other descriptor types stall.
        if (type == descriptor::kDevice) return copyOut(descriptors_.device(), data, setup.length);
        if (type == descriptor::kConfiguration && index == 0)
            return copyOut(descriptors_.configuration(), data, setup.length);
        return status(UsbStatus::Stall);
    }
    case request::kGetConfiguration: {
        const std::array<std::uint8_t, 1> value{configuration_};
        return copyOut(value, data, setup.length);
    }
    case request::kSetConfiguration:
        // Only configurations 0 and 1 are accepted. Setting either one resets the alternate
        // setting, clears halts and flushes the video stream.
        if (setup.value > 1) return status(UsbStatus::Stall);
        configuration_ = static_cast<std::uint8_t>(setup.value);
        alternate_ = 0;
        halted_.clear();
        video_.flush();
        return status(UsbStatus::Ok);
    case request::kGetInterface: {
        if (configuration_ == 0 || setup.index != 0) return status(UsbStatus::Stall);
        const std::array<std::uint8_t, 1> value{alternate_};
        return copyOut(value, data, setup.length);
    }
    case request::kSetInterface:
        // SET_INTERFACE stalls when the device is unconfigured, when the interface is not 0, when
        // the alternate is out of range, or when it matches the `refusedAlternate` option.
        if (configuration_ == 0 || setup.index != 0 || setup.value >= descriptors_.alternateCount() ||
            (options_.refusedAlternate && *options_.refusedAlternate == setup.value))
            return status(UsbStatus::Stall);
        alternate_ = static_cast<std::uint8_t>(setup.value);
        halted_.clear();
        // New bandwidth: the stream restarts at the next frame's marker.
        video_.flush();
        return status(UsbStatus::Ok);
    default: return status(UsbStatus::Stall);
    }
}

TransferResult SimCamera::vendorRequest(const SetupPacket& setup, std::span<std::uint8_t> data)
{
    // For vendor requests, the setup value carries either a register address or one of the
    // command, status or response selectors.
    const std::uint16_t address = setup.value;
    if (setup.requestType == request::kVendorWriteType && setup.request == request::kVendorWrite) {
        if (address == command::kCommandSelector) {
            // The command bytes go to the interpreter with the current time, and the whole length
            // is reported as accepted.
            interpreter_.writeCommand(data, now_);
            return {UsbStatus::Ok, data.size()};
        }
        if (address == command::kStatusSelector || address == command::kResponseSelector)
            return status(UsbStatus::Stall);
        // Both the first and the last address of the range must be valid registers. Otherwise
        // nothing is written.
        if (!controller_.valid(address) || !controller_.valid(static_cast<std::uint16_t>(address + data.size() - 1)))
            return status(UsbStatus::Stall);
        // Each byte goes through `writeController`, so a multi-byte write still handles the update
        // bit.
        for (std::size_t i = 0; i < data.size(); ++i) writeController(static_cast<std::uint16_t>(address + i), data[i]);
        return {UsbStatus::Ok, data.size()};
    }
    if (setup.requestType == request::kVendorReadType && setup.request == request::kVendorRead) {
        if (address == command::kStatusSelector) {
            const std::array<std::uint8_t, 1> value{interpreter_.status(now_)};
            return copyOut(value, data, setup.length);
        }
        if (address == command::kResponseSelector) return copyOut(interpreter_.readResponse(now_), data, setup.length);
        if (address == command::kCommandSelector) return status(UsbStatus::Stall);
        if (!controller_.valid(address) || !controller_.valid(static_cast<std::uint16_t>(address + data.size() - 1)))
            return status(UsbStatus::Stall);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = controller_.read(static_cast<std::uint16_t>(address + i));
        return {UsbStatus::Ok, data.size()};
    }
    return status(UsbStatus::Stall);
}

// ---------------------------------------------------------------- registers and commands

void SimCamera::writeController(std::uint16_t address, std::uint8_t value)
{
    // Writing the update bit does not set it. It schedules an update, and the bit is set again in
    // `advanceTo` once the update is due.
    if (address == reg::kUpdate && (value & reg::kUpdateBit) != 0) {
        // The update request is taken at the next frame boundary; the bit reads 0 until then.
        controller_.write(address, static_cast<std::uint8_t>(value & ~reg::kUpdateBit));
        updatePending_ = true;
        // The update is due at the next frame boundary while video is running. Otherwise it is due
        // one frame time after now, as computed from the current sensor settings.
        updateDue_ = video_.running()
                         ? video_.nextBoundary()
                         : now_ + ExposureModel::evaluate(sensor_.settings(), controller_.sensorClock()).frameTime;
        return;
    }
    controller_.write(address, value);
}

void SimCamera::writeSensor(std::uint8_t address, std::uint8_t value)
{
    // Sensor writes reach a running stream only when they strobe. Other writes are stored until
    // the next strobe.
    if (!sensor_.write(address, value)) return;
    if (video_.running()) video_.latch(sensor_.settings());
}

void SimCamera::startStreamingIfReady()
{
    // Streaming starts once both PC mode and a resolution are set, whichever of the two commands
    // arrives last.
    if (pcMode_ && resolutionSet_ && !video_.running()) video_.start(now_, sensor_.settings());
}

void SimCamera::stopStreaming()
{
    // Stopping also clears the resolution flag. After QuitAP, or after leaving PC mode, a new
    // SetResolution is needed before video starts again.
    resolutionSet_ = false;
    video_.stop();
}

void SimCamera::queueBulk(std::span<const std::uint8_t> bytes, std::size_t padTo)
{
    // Replaces any data still queued, then zero-pads it to `padTo` when that is larger than the
    // data.
    bulkQueue_.assign(bytes.begin(), bytes.end());
    bulkQueue_.resize(std::max(padTo, bytes.size()), 0);
}

CommandOutcome SimCamera::execute(const CommandPacket& p)
{
    CommandOutcome out;
    out.busyFor = kQuickCommand;
    auto& r = out.results;
    // Bytes 1 and 2 form a little-endian 16-bit picture number or register address.
    const std::uint16_t number = static_cast<std::uint16_t>(p[1] | p[2] << 8);
    switch (p[0]) {
    case command::kErasePictures:
        // Only `p[1] == 0` erases the store. Any other value erases nothing but still sets the
        // busy time for an erase.
        if (p[1] == 0) store_.eraseAll();
        out.busyFor = kErase;
        break;
    case command::kGetInfo:
        // Only block 16 is answered. Other block numbers get zero results and queue nothing.
        if (p[1] == kInfoBlockNumber) {
            queueBulk(kInfoBlock, kInfoBlock.size());
            r = {static_cast<std::uint8_t>(kInfoBlock.size()), 0, 0};
        }
        break;
    case command::kDualModeSetting:
        // Only 1 enters PC mode. Any other value leaves it and stops streaming.
        pcMode_ = p[1] == 1;
        if (!pcMode_) stopStreaming();
        out.busyFor = kModeChange;
        break;
    case command::kCaptureOnePicture:
        // The still is taken at the current time in seconds. The result byte is 1 if the store
        // accepted the picture and 0 if it was full.
        r[0] = store_.add(still_.picture(scene_, std::chrono::duration<double>(now_).count(), 0, true)) ? 1 : 0;
        out.busyFor = kCapture;
        break;
    case command::kSensorRegRead: r[0] = sensor_.read(p[1]); break;
    case command::kSensorRegWrite: writeSensor(p[1], p[2]); break;
    // Controller register commands use the 16-bit address from bytes 1 and 2, and a write takes
    // its value from byte 3.
    case command::kAsicRegRead: r[0] = controller_.read(number); break;
    case command::kAsicRegWrite: writeController(number, p[3]); break;
    case command::kQuitAP: stopStreaming(); break;
    case command::kSetResolution: {
        const std::uint8_t code = p[1];
        // An unknown code leaves the resolution and the streaming state unchanged, but is still
        // answered.
        if (code == 1 || code == 2 || code == 4) {
            controller_.setSubsampleLevel(resolutionLevel(code));
            resolutionSet_ = true;
            startStreamingIfReady();
        }
        // Byte 1: the resolution in effect; byte 2: free picture memory, 255 = empty.
        const std::size_t free = PictureStore::kCapacity - store_.usedBytes();
        // Free memory is scaled to 0..255. For example, half the capacity used gives 127, and an
        // empty store gives 255.
        r = {code, static_cast<std::uint8_t>(free * 255 / PictureStore::kCapacity), 0};
        out.busyFor = kModeChange;
        break;
    }
    case command::kGetPictureNum:
        // The picture count is returned little-endian in the first two result bytes.
        r = {static_cast<std::uint8_t>(store_.count() & 0xFF), static_cast<std::uint8_t>(store_.count() >> 8), 0};
        break;
    case command::kGetPictureType:
        if (const StoredItem* item = store_.item(number)) r[0] = item->type;
        break;
    case command::kGetOnePicture:
        if (const StoredItem* item = store_.item(number)) {
            const std::size_t size = item->bytes.size();
            // The item size is returned as 24 bits, little-endian. The bulk pipe then holds the
            // bytes zero-padded to the padded size.
            r = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                 static_cast<std::uint8_t>(size >> 16)};
            queueBulk(item->bytes, paddedSize(size));
        }
        out.busyFor = kFetch;
        break;
    default:
        if (p[0] >= command::kSensor1ByteWrite && p[0] <= command::kSensor4ByteWrite) {
            // The opcode's offset from the 1-byte form is the count minus one. For example,
            // kSensor1ByteWrite + 2 writes `p[2]`..`p[4]` to `p[1]`, `p[1]+1` and `p[1]+2`.
            for (int i = 0; i <= p[0] - command::kSensor1ByteWrite; ++i)
                writeSensor(static_cast<std::uint8_t>(p[1] + i), p[2 + i]);
            out.busyFor = kRegisterBurst;
        } else if (p[0] >= command::kAsic1ByteWrite && p[0] <= command::kAsic4ByteWrite) {
            for (int i = 0; i <= p[0] - command::kAsic1ByteWrite; ++i)
                writeController(static_cast<std::uint16_t>(reg::kShortAddressPage + p[1] + i), p[2 + i]);
            out.busyFor = kRegisterBurst;
        }
        break;
    }
    return out;
}

// ---------------------------------------------------------------- data pipes

TransferResult SimCamera::isochronousIn(std::uint8_t endpoint, std::uint64_t busFrame, std::span<std::uint8_t> packet)
{
    std::lock_guard lock(mutex_);
    if (!connected_) return status(UsbStatus::NoDevice);
    // Isochronous time comes from the bus frame number times the frame length, not from the clock.
    // `advanceTo` keeps `now_` from going backward.
    advanceTo(Micros{static_cast<long long>(busFrame) * kBusFrame.count()});
    if (failsOnBus(Micros{static_cast<long long>(busFrame) * kBusFrame.count()})) return status(UsbStatus::Error);
    // A halted endpoint keeps stalling until CLEAR_FEATURE or `clearHalt` is applied. A fired
    // Stall fault halts the endpoint as well as stalling this packet.
    if (halted_.contains(endpoint)) return status(UsbStatus::Stall);
    if (faults_.fire(Fault::Stall)) {
        halted_.insert(endpoint);
        return status(UsbStatus::Stall);
    }
    // Other endpoints, and an unconfigured device, get empty successful packets.
    if (endpoint != endpoint::kVideoIso || configuration_ == 0) return status(UsbStatus::Ok);
    // At most one video packet goes out per bus frame. A repeated or earlier frame number gets an
    // empty packet.
    if (lastVideoFrame_ != UINT64_MAX && busFrame <= lastVideoFrame_) return status(UsbStatus::Ok);
    lastVideoFrame_ = busFrame;
    // The packet is limited by the size allowed for the current alternate setting. A size of zero
    // gives empty packets.
    const std::size_t room = std::min<std::size_t>(packet.size(), descriptors_.packetSize(alternate_, endpoint));
    if (room == 0 || video_.pending() == 0) return status(UsbStatus::Ok);
    if (faults_.fire(Fault::EmptyPacket)) return status(UsbStatus::Ok);
    const std::size_t n = video_.take(packet.first(room));
    // The LostPacket check comes after `take`, so the bytes have already left the stream when the
    // transfer reports an error.
    if (faults_.fire(Fault::LostPacket)) return status(UsbStatus::Error);
    if (faults_.fire(Fault::CorruptPacket))
        packet[faults_.random().below(n)] ^= static_cast<std::uint8_t>(1 + faults_.random().below(255));
    return {UsbStatus::Ok, n};
}

// Returns a result when a bulk transfer must be refused, or nullopt to go ahead. The caller must
// already hold the mutex.
std::optional<TransferResult> SimCamera::bulkRefusal(std::uint8_t endpoint, std::uint8_t expected)
{
    if (!connected_) return status(UsbStatus::NoDevice);
    advanceTo(clock_.now());
    if (failsOnBus(now_)) return status(UsbStatus::Error);
    if (endpoint != expected || configuration_ == 0 || halted_.contains(endpoint)) return status(UsbStatus::Stall);
    if (faults_.fire(Fault::Stall)) {
        halted_.insert(endpoint);
        return status(UsbStatus::Stall);
    }
    return std::nullopt;
}

TransferResult SimCamera::bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer)
{
    std::lock_guard lock(mutex_);
    if (auto refused = bulkRefusal(endpoint, endpoint::kBulkIn)) return *refused;
    // Queued command data such as pictures or info blocks is served before any video bytes. It may
    // take several reads to drain.
    if (!bulkQueue_.empty()) {
        const std::size_t n = std::min(buffer.size(), bulkQueue_.size());
        std::copy_n(bulkQueue_.begin(), n, buffer.begin());
        bulkQueue_.erase(bulkQueue_.begin(), bulkQueue_.begin() + static_cast<std::ptrdiff_t>(n));
        return {UsbStatus::Ok, n};
    }
    return {UsbStatus::Ok, video_.take(buffer)};
}

TransferResult SimCamera::bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data)
{
    std::lock_guard lock(mutex_);
    if (auto refused = bulkRefusal(endpoint, endpoint::kBulkOut)) return *refused;
    // Bulk-out data is kept for tests to inspect.
    bulkOut_.insert(bulkOut_.end(), data.begin(), data.end());
    return {UsbStatus::Ok, data.size()};
}

// Interrupt transfers succeed without ever returning data.
TransferResult SimCamera::interruptIn(std::uint8_t endpoint, std::span<std::uint8_t>)
{
    std::lock_guard lock(mutex_);
    if (!connected_) return status(UsbStatus::NoDevice);
    advanceTo(clock_.now());
    if (failsOnBus(now_)) return status(UsbStatus::Error);
    if (endpoint != endpoint::kInterruptIn || configuration_ == 0 || halted_.contains(endpoint))
        return status(UsbStatus::Stall);
    return status(UsbStatus::Ok);
}

void SimCamera::clearHalt(std::uint8_t endpoint)
{
    std::lock_guard lock(mutex_);
    halted_.erase(endpoint);
}

std::uint16_t SimCamera::packetSize(std::uint8_t endpoint) const
{
    std::lock_guard lock(mutex_);
    // Reports 0 while the device is unconfigured.
    return configuration_ == 0 ? 0 : descriptors_.packetSize(alternate_, endpoint);
}

// ---------------------------------------------------------------- test side

void SimCamera::pressSnapshot()
{
    std::lock_guard lock(mutex_);
    advanceTo(clock_.now());
    interpreter_.pressSnapshot(now_);
}

bool SimCamera::storeItem(StoredItem item)
{
    std::lock_guard lock(mutex_);
    return store_.add(std::move(item));
}

void SimCamera::setStuckBusy(bool stuck)
{
    std::lock_guard lock(mutex_);
    interpreter_.setStuckBusy(stuck);
}

void SimCamera::glitch(Micros duration)
{
    std::lock_guard lock(mutex_);
    advanceTo(clock_.now());
    // Until `now_ + duration` has passed, every transfer fails on the bus.
    glitchUntil_ = now_ + duration;
}

void SimCamera::armFault(Fault fault, unsigned count)
{
    std::lock_guard lock(mutex_);
    faults_.arm(fault, count);
}

void SimCamera::setFaultRate(Fault fault, double probability)
{
    std::lock_guard lock(mutex_);
    faults_.setRate(fault, probability);
}

void SimCamera::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
    // Clearing faults also ends any stuck-busy state and any glitch.
    interpreter_.setStuckBusy(false);
    glitchUntil_ = Micros{0};
}

std::uint8_t SimCamera::controllerRegister(std::uint16_t address) const
{
    std::lock_guard lock(mutex_);
    return controller_.read(address);
}

std::uint8_t SimCamera::sensorRegister(std::uint8_t address) const
{
    std::lock_guard lock(mutex_);
    return sensor_.read(address);
}

std::uint8_t SimCamera::alternateSetting() const
{
    std::lock_guard lock(mutex_);
    return alternate_;
}

bool SimCamera::configured() const
{
    std::lock_guard lock(mutex_);
    return configuration_ != 0;
}

bool SimCamera::streaming() const
{
    std::lock_guard lock(mutex_);
    return video_.running();
}

bool SimCamera::pcCameraMode() const
{
    std::lock_guard lock(mutex_);
    return pcMode_;
}

std::size_t SimCamera::pictureCount() const
{
    std::lock_guard lock(mutex_);
    return store_.count();
}

StoredItem SimCamera::storedItem(std::size_t number) const
{
    std::lock_guard lock(mutex_);
    const StoredItem* item = store_.item(number);
    // A number that is not in the store gives an empty item.
    return item ? *item : StoredItem{};
}

std::vector<std::uint8_t> SimCamera::bulkOutData() const
{
    std::lock_guard lock(mutex_);
    return bulkOut_;
}

std::uint64_t SimCamera::framesSent() const
{
    std::lock_guard lock(mutex_);
    return video_.framesSent();
}

std::uint64_t SimCamera::framesDropped() const
{
    std::lock_guard lock(mutex_);
    return video_.framesDropped();
}

// Copies the frame into `out` and returns true only when a frame with that sequence number is
// found.
bool SimCamera::sentFrame(std::uint32_t sequence, SentFrame& out) const
{
    std::lock_guard lock(mutex_);
    const SentFrame* frame = video_.sentFrame(sequence);
    if (frame) out = *frame;
    return frame != nullptr;
}

std::vector<FrameTiming> SimCamera::frameTimings() const
{
    std::lock_guard lock(mutex_);
    // The timings are copied into a vector, so the caller gets a snapshot taken under the lock.
    return {video_.timings().begin(), video_.timings().end()};
}

bool SimCamera::lastSentFrame(SentFrame& out) const
{
    std::lock_guard lock(mutex_);
    const SentFrame* frame = video_.lastSent();
    if (frame) out = *frame;
    return frame != nullptr;
}

}  // namespace camera
