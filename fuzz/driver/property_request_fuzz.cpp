// Feeds arbitrary property requests to the driver's property handlers: every property set (and a
// foreign one), every id, get and set, device and stream, every buffer length. A request may fail,
// but it never touches memory past its buffer nor reports bytes beyond it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/property_sets.h"
#include "driver/usbdev.h"
#include "fuzz_host.h"
#include "scripted_device.h"

namespace {

const GUID kForeignSet = {0x0BADF00D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID* const kSets[] = {&PROPSETID_VIDPROCAMP, &PROPSETID_CAMERACONTROL, &PROPSETID_VIDEOCONTROL,
                             &PROPSETID_CUSTOM,     &KSPROPSETID_Connection,  &PROPSETID_VIDEOCONTROL_DROPPEDFRAMES,
                             &kForeignSet};

// A device initialized once, as the initialize request does it; half the inputs run with the
// streaming buffers allocated, where sets take effect.
struct InitializedDevice {
    InitializedDevice() : bus(device)
    {
        fuzz::UsePrivateRegistry();
        config.PhysicalDeviceObject = bus.PhysicalDeviceObject();
        HW_STREAM_REQUEST_BLOCK init{};
        init.Command = SRB_INITIALIZE_DEVICE;
        init.CommandData.ConfigInfo = &config;
        init.HwDeviceExtension = &adapter;
        InitializeDevice(&init, nullptr);
        if (init.Status != STATUS_SUCCESS || g_devExt == nullptr) __builtin_trap();
    }
    fuzz::ScriptedDevice device;
    kernel::UsbBus bus;
    PORT_CONFIGURATION_INFORMATION config{};
    AdapterDeviceExtension adapter{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static InitializedDevice initialized;
    USBDEV* usb = g_devExt->usbdev;
    fuzz::Input in(data, size);
    const bool streaming = (in.Byte() & 1) != 0;
    if (streaming && !usb->buffersAllocated) usb->AllocateUSBBuffer();
    if (!streaming && usb->buffersAllocated) usb->FreeUSBBuffer_Fail();
    for (int r = 0; r < 32 && !in.Empty(); ++r) {
        const std::uint8_t kind = in.Byte();
        KSPROPERTY property{*kSets[kind % 7], in.Byte() % 12u,
                            (kind & 0x80) != 0 ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET};
        const ULONG length = in.Byte() % 80;
        // Exactly `length` bytes, so that the sanitizer sees any access past them.
        std::vector<std::uint8_t> buffer(length);
        if (length >= sizeof(property)) std::memcpy(buffer.data(), &property, sizeof(property));
        if (length > sizeof(property)) in.Bytes(buffer.data() + sizeof(property), length - sizeof(property));
        STREAM_PROPERTY_DESCRIPTOR descriptor{&property, 0, length != 0 ? buffer.data() : nullptr,
                                              static_cast<ULONG>(sizeof(property)), length};
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.CommandData.PropertyInfo = &descriptor;
        const bool set = (kind & 0x80) != 0;
        if ((kind & 0x40) != 0) {
            set ? SetStreamProperty(&srb, nullptr) : GetStreamProperty(&srb, nullptr);
        } else {
            set ? SetDeviceProperty(&srb, nullptr) : GetDeviceProperty(&srb, nullptr);
        }
        if (!set && srb.Status != STATUS_BUFFER_OVERFLOW && srb.ActualBytesTransferred > length) __builtin_trap();
    }
    return 0;
}
