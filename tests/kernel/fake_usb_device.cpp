// Test double of the USB device backend.
#include "fake_usb_device.h"

#include <algorithm>
#include <cstring>

namespace kernel::testing {

// Starts with only the fixed header; bytes 2 and 3 stay 0 until Finish.
ConfigurationBuilder::ConfigurationBuilder(std::uint8_t interfaces) : bytes_{9, 2, 0, 0, interfaces, 1, 0, 0x80, 50} {}

ConfigurationBuilder& ConfigurationBuilder::Interface(std::uint8_t number, std::uint8_t alternate,
                                                      std::uint8_t endpoints)
{
    bytes_.insert(bytes_.end(), {9, 4, number, alternate, endpoints, 0xFF, 0, 0, 0});
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Endpoint(std::uint8_t address, std::uint8_t attributes,
                                                     std::uint16_t maxPacketSize)
{
    // The packet size is stored low byte first; 512 becomes 0x00, 0x02.
    bytes_.insert(bytes_.end(), {7, 5, address, attributes, static_cast<std::uint8_t>(maxPacketSize & 0xFF),
                                 static_cast<std::uint8_t>(maxPacketSize >> 8), 1});
    return *this;
}

std::vector<std::uint8_t> ConfigurationBuilder::Finish()
{
    // Writes the current byte count, low byte first; one interface with one endpoint gives 9 + 9 +
    // 7 = 25, stored as 25, 0.
    bytes_[2] = static_cast<std::uint8_t>(bytes_.size() & 0xFF);
    bytes_[3] = static_cast<std::uint8_t>(bytes_.size() >> 8);
    // Returns a copy, so more descriptors can be added and Finish called again to recompute the
    // length.
    return bytes_;
}

std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t vendor, std::uint16_t product)
{
    // Vendor and product are stored low byte first; vendor 0x1234 gives 0x34, 0x12.
    return {18,
            1,
            0x10,
            0x01,
            0,
            0,
            0,
            8,
            static_cast<std::uint8_t>(vendor & 0xFF),
            static_cast<std::uint8_t>(vendor >> 8),
            static_cast<std::uint8_t>(product & 0xFF),
            static_cast<std::uint8_t>(product >> 8),
            0,
            1,
            0,
            0,
            0,
            1};
}

UsbControlResult FakeUsbDevice::controlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                                std::chrono::milliseconds)
{
    std::lock_guard lock(mutex_);
    // Requests made while unplugged are not recorded.
    if (!connected_) return {UsbResult::NoDevice, 0};
    bool in = setup.bmRequestType & kUsbDirectionIn;
    // The request is recorded before it is answered, so stalled requests also appear in Controls;
    // IN records keep no data because none has been sent.
    controls_.push_back(
        {setup, in ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(data.begin(), data.end())});
    if (setup.bmRequestType == 0x80 && setup.bRequest == 6) {
        const std::vector<std::uint8_t>* source = nullptr;
        // The high byte of wValue selects the stored descriptor: 1 gives the device descriptor, 2
        // with a low byte of 0 gives the configuration descriptor, and anything else stalls.
        if ((setup.wValue >> 8) == 1) source = &deviceDescriptor;
        if ((setup.wValue >> 8) == 2 && (setup.wValue & 0xFF) == 0) source = &configurationDescriptor;
        if (source == nullptr) return {UsbResult::Stall, 0};
        // Copies no more than the caller's buffer holds and reports the copied count, so a short
        // buffer gets a truncated descriptor.
        std::size_t n = std::min(source->size(), data.size());
        std::memcpy(data.data(), source->data(), n);
        return {UsbResult::Ok, static_cast<std::uint32_t>(n)};
    }
    if ((setup.bmRequestType & 0x60) == 0x40) {
        if (in) {
            // Addresses run from wValue and wrap at 16 bits, so wValue 0xFFFF with 2 bytes touches
            // 0xFFFF, then 0x0000; reading an unset address inserts it into the map and yields 0.
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = registers[static_cast<std::uint16_t>(setup.wValue + i)];
        } else {
            for (std::size_t i = 0; i < data.size(); ++i)
                registers[static_cast<std::uint16_t>(setup.wValue + i)] = data[i];
        }
        return {UsbResult::Ok, static_cast<std::uint32_t>(data.size())};
    }
    return {UsbResult::Stall, 0};
}

UsbResult FakeUsbDevice::setConfiguration(std::uint8_t configurationValue)
{
    std::lock_guard lock(mutex_);
    if (!connected_) return UsbResult::NoDevice;
    configuration_ = configurationValue;
    return UsbResult::Ok;
}

UsbResult FakeUsbDevice::setInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting)
{
    std::lock_guard lock(mutex_);
    if (!connected_) return UsbResult::NoDevice;
    // The attempt is recorded before the refusal check, so refused alternates also appear in
    // InterfaceSelections.
    selections_.emplace_back(interfaceNumber, alternateSetting);
    if (std::find(refusedAlternates_.begin(), refusedAlternates_.end(), alternateSetting) != refusedAlternates_.end()) {
        return UsbResult::Stall;
    }
    return UsbResult::Ok;
}

bool FakeUsbDevice::submit(UsbTransfer& transfer, UsbCompletionSink& sink)
{
    std::lock_guard lock(mutex_);
    if (!connected_) return false;
    // Transfers are appended in submission order, which CompleteNext relies on to find the oldest
    // one.
    pending_.push_back({&transfer, &sink});
    return true;
}

void FakeUsbDevice::FinishAll(std::vector<Submitted> finished, UsbResult result)
{
    for (auto& item : finished) {
        item.transfer->result = result;
        item.transfer->actualLength = 0;
        // Each packet keeps its offset and length and gets 0 and the result.
        for (auto& packet : item.transfer->packets) packet = {packet.offset, packet.length, 0, result};
        // Callers run this after releasing mutex_, so a sink that calls back into the fake, for
        // example to resubmit, does not lock the non-recursive mutex twice.
        item.sink->complete(*item.transfer);
    }
}

void FakeUsbDevice::cancel(UsbTransfer& transfer)
{
    std::vector<Submitted> finished;
    {
        std::lock_guard lock(mutex_);
        auto found =
            std::find_if(pending_.begin(), pending_.end(), [&](const Submitted& s) { return s.transfer == &transfer; });
        // A transfer that is not pending, such as one already completed, is left alone and gets no
        // second completion.
        if (found == pending_.end()) return;
        finished.push_back(*found);
        pending_.erase(found);
    }
    FinishAll(std::move(finished), UsbResult::Cancelled);
}

void FakeUsbDevice::abortEndpoint(std::uint8_t endpoint)
{
    std::vector<Submitted> finished;
    {
        std::lock_guard lock(mutex_);
        // Collects every matching transfer in submission order and completes each after the lock
        // is released; it works even when unplugged.
        for (auto item = pending_.begin(); item != pending_.end();) {
            if (item->transfer->endpoint == endpoint) {
                finished.push_back(*item);
                item = pending_.erase(item);
            } else {
                ++item;
            }
        }
    }
    FinishAll(std::move(finished), UsbResult::Cancelled);
}

UsbResult FakeUsbDevice::resetEndpoint(std::uint8_t endpoint)
{
    std::lock_guard lock(mutex_);
    if (!connected_) return UsbResult::NoDevice;
    // A never-reset endpoint starts at 0 through the map's default.
    ++endpointResets_[endpoint];
    return UsbResult::Ok;
}

UsbDeviceBackend::PortStatus FakeUsbDevice::portStatus()
{
    std::lock_guard lock(mutex_);
    // An unplugged device reports the port as not enabled, even though enabled_ is unchanged.
    return {enabled_ && connected_, connected_};
}

UsbResult FakeUsbDevice::resetPort()
{
    std::lock_guard lock(mutex_);
    if (!connected_) return UsbResult::NoDevice;
    // A port reset drops the configuration back to 0.
    configuration_ = 0;
    enabled_ = true;
    return UsbResult::Ok;
}

UsbResult FakeUsbDevice::enablePort()
{
    std::lock_guard lock(mutex_);
    if (!connected_) return UsbResult::NoDevice;
    enabled_ = true;
    return UsbResult::Ok;
}

bool FakeUsbDevice::CompleteNext(std::uint8_t endpoint, const std::function<void(UsbTransfer&)>& fill)
{
    Submitted item{};
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const Submitted& s) { return s.transfer->endpoint == endpoint; });
        if (found == pending_.end()) return false;
        item = *found;
        pending_.erase(found);
    }
    // The result is set to Ok before fill runs, so fill can overwrite it with a failure.
    item.transfer->result = UsbResult::Ok;
    fill(*item.transfer);
    item.sink->complete(*item.transfer);
    return true;
}

int FakeUsbDevice::PendingOn(std::uint8_t endpoint)
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(pending_.begin(), pending_.end(),
                                          [&](const Submitted& s) { return s.transfer->endpoint == endpoint; }));
}

void FakeUsbDevice::Unplug()
{
    std::vector<Submitted> finished;
    {
        std::lock_guard lock(mutex_);
        // Cleared under the lock before completions run, so submissions made from a sink during
        // Unplug are refused.
        connected_ = false;
        finished.assign(pending_.begin(), pending_.end());
        pending_.clear();
    }
    FinishAll(std::move(finished), UsbResult::NoDevice);
}

void FakeUsbDevice::RefuseAlternate(std::uint8_t alternate)
{
    std::lock_guard lock(mutex_);
    refusedAlternates_.push_back(alternate);
}

std::vector<FakeUsbDevice::ControlRecord> FakeUsbDevice::Controls()
{
    std::lock_guard lock(mutex_);
    return controls_;
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> FakeUsbDevice::InterfaceSelections()
{
    std::lock_guard lock(mutex_);
    return selections_;
}

int FakeUsbDevice::Resets(std::uint8_t endpoint)
{
    std::lock_guard lock(mutex_);
    // Uses the map's operator[], which inserts and returns 0 for an endpoint never reset.
    return endpointResets_[endpoint];
}

std::uint8_t FakeUsbDevice::Configuration()
{
    std::lock_guard lock(mutex_);
    return configuration_;
}

}  // namespace kernel::testing
