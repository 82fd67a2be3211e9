// Feeds arbitrary replies from the camera to the driver's control-transfer paths: controller
// register reads, still-camera command answers (status, response and data bytes) and sensor
// register reads, each reply of any length or a refusal.
#include <cstdint>

#include "driver/asic_sensor_control.h"
#include "driver/fbproc.h"
#include "driver/usbdev.h"
#include "fuzz_host.h"
#include "scripted_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ScriptedDevice device;
    fuzz::Input in(data, size);
    fuzz::DeviceContext context(device);
    FBPROC* fbproc = context.ext().fbproc;
    USBDEV* usb = context.ext().usbdev;
    // The control object is taken from fbproc, so the run stops unless the colour object was set
    // up.
    if (fbproc == nullptr || usb == nullptr || fbproc->InitColorObject() != 1) return 0;
    CAsicSensorControl* control = fbproc->control;
    // Replies come from the input only from here on; clearing them at the end keeps the device
    // from pointing at the local Input.
    device.replies = &in;
    // At most 16 calls; one byte mod 12 picks each call, and its arguments are read after it.
    for (int step = 0; step < 16 && !in.Empty(); ++step) {
        ULONG value = 0;
        UCHAR byte = 0;
        USHORT word = 0;
        UCHAR buffer[64] = {};
        switch (in.Byte() % 12) {
        case 0: control->Command_GetPictureNum(value); break;
        case 1: control->Command_GetInfo(in.Byte(), value); break;
        case 2: control->Command_GetPictureTypeInIdx(in.Word(), byte); break;
        case 3: control->Command_GetOnePicture(in.Word(), value); break;
        case 4: control->Command_SetResolution(in.Byte(), byte, word); break;
        case 5: control->Command_IIC_SensorRegByteRead(in.Byte(), byte); break;
        case 6: control->Command_ASIC_RAMRegByteRead(in.Word(), byte); break;
        case 7: control->Command_CaptureOnePicture(byte); break;
        case 8: fbproc->Polling_SnapshotStatus(); break;
        // The length is taken mod 65, so it runs from 0 to 64 and never exceeds the 64-byte
        // buffer.
        case 9: usb->ASIC_Communication(0, in.Byte() % (sizeof(buffer) + 1), in.Byte(), buffer); break;
        case 10: control->InitialAsic(); break;
        case 11: control->InitialSensor(); break;
        }
    }
    device.replies = nullptr;
    return 0;
}
