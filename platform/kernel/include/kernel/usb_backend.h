// The abstract USB device that the USB bus stand-in drives: the simulated camera and the
// libusb transport both implement UsbDeviceBackend; the bus turns URBs into calls on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace kernel {

// Outcome of one transfer or one isochronous packet, as the bus reports it upward.
enum class UsbResult : std::uint8_t {
    Ok,           // completed; for IN transfers actualLength says how much arrived
    Stall,        // the endpoint answered STALL (a control request the device refuses)
    Error,        // CRC, bit-stuffing, babble or a device that did not answer in time
    Overflow,     // the device sent more than the buffer (or packet) could hold
    NotAccessed,  // isochronous packet the bus never got to (missed frame)
    Cancelled,    // ended by cancel() or abortEndpoint()
    NoDevice,     // the device is gone (unplugged, port disabled)
};

// The 8-byte SETUP packet of a control transfer, exactly as it goes on the wire.
struct UsbSetupPacket {
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::uint16_t wLength;
};
static_assert(sizeof(UsbSetupPacket) == 8);

constexpr std::uint8_t kUsbDirectionIn = 0x80;  // bit 7 of bmRequestType and of endpoint addresses

struct UsbControlResult {
    UsbResult result;
    std::uint32_t actualLength;  // bytes of the data stage actually moved
};

enum class UsbTransferType : std::uint8_t { Bulk, Interrupt, Isochronous };

// One isochronous packet slot: the bus fills offset and length (room for the packet), the
// backend fills actualLength and result when the transfer completes.
struct UsbIsoPacket {
    std::uint32_t offset;        // into UsbTransfer::buffer
    std::uint32_t length;        // room for this packet (up to the next packet's offset)
    std::uint32_t actualLength;  // bytes the device sent in this frame
    UsbResult result;
};

// One asynchronous transfer. The bus owns the memory and keeps it alive (and untouched)
// from submit() until the backend has handed it back through UsbCompletionSink.
struct UsbTransfer {
    std::uint8_t endpoint = 0;  // endpoint address including kUsbDirectionIn
    UsbTransferType type = UsbTransferType::Bulk;
    bool shortTransferOk = true;  // IN: a short packet ends the transfer without error
    std::uint8_t* buffer = nullptr;
    std::uint32_t length = 0;         // bytes to send or room to receive (bulk/interrupt)
    std::span<UsbIsoPacket> packets;  // isochronous only: one entry per 1-ms bus frame

    // Filled by the backend before completion.
    UsbResult result = UsbResult::Ok;
    std::uint32_t actualLength = 0;  // bulk/interrupt bytes moved; isochronous: sum of packets

    void* busContext = nullptr;  // the bus's own tag; backends never touch it
};

// Where a backend hands back finished transfers. The bus forwards each one to its dispatch
// thread, so complete() may be called from any backend thread, even from inside submit(),
// and returns quickly. It must not be called while the backend holds a lock that submit(),
// cancel() or abortEndpoint() also take (the bus may resubmit from inside).
class UsbCompletionSink {
public:
    virtual void complete(UsbTransfer& transfer) = 0;

protected:
    ~UsbCompletionSink() = default;
};

// The device behind one USB port. Contract, in short:
//  - Control transfers, configuration and interface selection are synchronous: they return
//    when done, and never later than the timeout they are given.
//  - Bulk, interrupt and isochronous transfers are asynchronous: submit() returns at once;
//    every transfer it accepted is completed exactly once through the sink. An isochronous
//    transfer of N packets covers N consecutive 1-ms bus frames and completes after the last
//    of them; the backend decides the timing (a simulation paces it by its own frame clock).
//  - cancel() and abortEndpoint() make the affected transfers complete soon with Cancelled
//    (a transfer that is already finishing may still complete with its real result).
//    abortEndpoint() returns only after every affected transfer has been handed to the sink.
//  - After the device is gone, submit() refuses, synchronous calls return NoDevice, pending
//    transfers complete with NoDevice, and portStatus() reports it not connected.
// All methods may be called from several threads at once (worker, exposure and poll threads
// at passive level; the bus's dispatch thread for resubmissions).
class UsbDeviceBackend {
public:
    virtual ~UsbDeviceBackend() = default;

    // Every control request, standard (GET_DESCRIPTOR ...) or vendor. For an IN request the
    // data stage lands in data (data.size() == setup.wLength); for OUT it is sent from data.
    virtual UsbControlResult controlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                             std::chrono::milliseconds timeout) = 0;

    // SET_CONFIGURATION (0 = unconfigured) and SET_INTERFACE. Ok, Stall (refused) or NoDevice.
    virtual UsbResult setConfiguration(std::uint8_t configurationValue) = 0;
    virtual UsbResult setInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) = 0;

    // Takes the transfer and later completes it through the sink; false = refused at once
    // (unknown endpoint, device gone), in which case the sink is never called for it.
    virtual bool submit(UsbTransfer& transfer, UsbCompletionSink& sink) = 0;
    virtual void cancel(UsbTransfer& transfer) = 0;
    virtual void abortEndpoint(std::uint8_t endpoint) = 0;
    // CLEAR_FEATURE(ENDPOINT_HALT) and the host-side data toggle reset.
    virtual UsbResult resetEndpoint(std::uint8_t endpoint) = 0;

    // Hub port of the device.
    struct PortStatus {
        bool enabled;
        bool connected;
    };
    virtual PortStatus portStatus() = 0;
    virtual UsbResult resetPort() = 0;  // port reset: the device returns to its unconfigured state
    virtual UsbResult enablePort() = 0;
};

}  // namespace kernel
