// Feeds arbitrary I/O controls to the still-image device: any code (listed or not), any input and
// output length, any bytes. A request may fail, but it never touches the system buffer past its
// length (the larger of input and output) nor reports more bytes than the output holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/sm.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "scripted_device.h"

namespace {

// An initialized device with its worker, the still-image device object and one open client.
// The driver stays in the initialized state, so that the stream requests are refused by the
// worker at once and the camera's replies come from the fuzzer.
struct OpenStillDevice {
    OpenStillDevice() : bus(device)
    {
        fuzz::UsePrivateRegistry();
        g_DriverObject = kernel::IoCreateDriverObject("stillfuzz");
        config.PhysicalDeviceObject = bus.PhysicalDeviceObject();
        HW_STREAM_REQUEST_BLOCK init{};
        init.Command = SRB_INITIALIZE_DEVICE;
        init.CommandData.ConfigInfo = &config;
        init.HwDeviceExtension = &adapter;
        InitializeDevice(&init, nullptr);
        if (init.Status != STATUS_SUCCESS || g_sid == nullptr) __builtin_trap();
        g_state = kStateInitialized;
        g_sm = new SM;
        // The worker ends before the kernel stand-in's own threads are taken down at exit.
        std::atexit([] {
            g_sm->Stop_SM_Thread();
            g_sm->Stop_AE_Thread();
            g_sm->WaitForThreads();
        });
        g_devExt->usbdev->CreateStillImageInterface();
        if (g_sid->deviceObject == nullptr) __builtin_trap();
        g_sid->owner = &file;
    }
    fuzz::ScriptedDevice device;
    kernel::UsbBus bus;
    PORT_CONFIGURATION_INFORMATION config{};
    AdapterDeviceExtension adapter{};
    FILE_OBJECT file{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: its worker and bus threads run until the process ends.
    static OpenStillDevice& open = *new OpenStillDevice;
    fuzz::Input in(data, size);
    // The camera's replies to the commands come from the same input; the requests run one at a time.
    open.device.replies = &in;
    for (int r = 0; r < 8 && !in.Empty(); ++r) {
        const std::uint8_t pick = in.Byte();
        // Mostly listed codes, some of them unlisted or misaligned.
        const ULONG code = (pick & 0x80) ? 0x220000u + in.Word() : still_ioctl::kOpenStream + 4u * (pick % 16);
        const ULONG inLength = in.Byte() % 130;
        const ULONG outLength = in.Byte() % 130;
        // Exactly the system buffer's length, so that the sanitizer sees any access past it.
        std::vector<std::uint8_t> system(std::max(inLength, outLength));
        if (inLength != 0) in.Bytes(system.data(), inLength);
        IRP* irp = IoAllocateIrp(1, FALSE);
        if (irp == nullptr) return 0;
        irp->AssociatedIrp.SystemBuffer = system.empty() ? nullptr : system.data();
        irp->CurrentLocation = 1;
        IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
        stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        stack->FileObject = &open.file;
        stack->DeviceObject = g_sid->deviceObject;
        stack->Parameters.DeviceIoControl.IoControlCode = code;
        stack->Parameters.DeviceIoControl.InputBufferLength = inLength;
        stack->Parameters.DeviceIoControl.OutputBufferLength = outLength;
        KT_DeviceIoControl(g_sid->deviceObject, irp);
        if (irp->IoStatus.Information > outLength) __builtin_trap();
        IoFreeIrp(irp);
    }
    open.device.replies = nullptr;
    return 0;
}
