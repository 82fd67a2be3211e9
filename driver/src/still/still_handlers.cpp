// The handlers of the still-image device's private requests, run on the worker, and the
// initialization-complete handler that starts the still-client poll.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/aps.h"
#include "driver/asic_sensor_control.h"
#include "driver/camera_commands.h"
#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/setting_defaults.h"
#include "driver/sm.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"
#include "imagelib/shell.h"

using namespace camera_command;

namespace {

// The work buffer of the processing coordinator: 640 x 480 pixels of 8 bytes.
constexpr ULONG kWorkBufferBytes = 640 * 480 * 8;

// Handlers read command bytes from this buffer and write their replies over the same bytes.
UCHAR* Buf(HW_STREAM_REQUEST_BLOCK* srb)
{
    return static_cast<UCHAR*>(srb->CommandData.Data);
}

// This is true only when the device extension, its USB object and its frame processor all exist,
// so a handler that passes Refused may use all three.
bool HasDevice()
{
    return g_devExt != nullptr && g_devExt->usbdev != nullptr && g_devExt->fbproc != nullptr;
}

// Refuses a request whose buffer or device objects are missing; true when it was refused. The
// byte count is not looked at: the register requests never set it, and the I/O controls that
// carry a client's bytes have checked their length where they entered.
bool Refused(HW_STREAM_REQUEST_BLOCK* srb)
{
    if (Buf(srb) != nullptr && HasDevice()) return false;
    srb->Status = STATUS_INVALID_PARAMETER;
    return true;
}

// The controller object exists once the streaming buffers were first allocated; a command
// before that fails like one the camera did not answer.
bool NoControl(HW_STREAM_REQUEST_BLOCK* srb)
{
    if (g_devExt->fbproc->control != nullptr) return false;
    srb->Status = STATUS_UNSUCCESSFUL;
    return true;
}

// Callers check NoControl first, or test the result for null, because this is null until the
// streaming buffers exist.
CAsicSensorControl* Control()
{
    return g_devExt->fbproc->control;
}

// The store goes through atomic_ref; the register and command handlers clear the flag to 0 before
// each command to the camera.
void SetUnplugged(ULONG value)
{
    std::atomic_ref<ULONG>(g_devExt->usbdev->unplugged).store(value);
}

// A failed command on a camera that has left the bus reports it gone.
NTSTATUS CommandFailure()
{
    // A failed port query counts the same as a missing connected bit: both give
    // STATUS_DEVICE_NOT_CONNECTED. Only a camera that the port still reports as connected turns
    // the failure into plain STATUS_UNSUCCESSFUL.
    ULONG port = 0;
    const NTSTATUS status = g_devExt->usbdev->hwgetPortStatus(&port);
    if (!NT_SUCCESS(status) || !(port & USBD_PORT_CONNECTED)) return STATUS_DEVICE_NOT_CONNECTED;
    return STATUS_UNSUCCESSFUL;
}

}  // namespace

ULONG InitializationComplete(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    // The still-client poll starts only when the USB object exists, but the request succeeds
    // either way.
    if (g_devExt != nullptr && g_devExt->usbdev != nullptr) g_devExt->usbdev->StartPollingTWAIN();
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

ULONG SidReadData(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    // The whole request goes to the aps object, whose status is reported; without it the device is
    // reported missing.
    srb->Status =
        g_devExt != nullptr && g_devExt->aps != nullptr ? g_devExt->aps->SidReadData(srb) : STATUS_NO_SUCH_DEVICE;
    return SRB_RESULT_DONE;
}

ULONG SidWriteData(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    // Without the USB object there is nothing to write through, so the request fails before its
    // bytes are looked at.
    if (g_devExt == nullptr || g_devExt->usbdev == nullptr) {
        srb->Status = STATUS_NO_SUCH_DEVICE;
        return SRB_RESULT_DONE;
    }
    FBPROC* fbproc = g_devExt->fbproc;
    const ULONG length = srb->NumberOfBytesToTransfer;
    UCHAR* data = Buf(srb);
    // The bytes go through the work buffer: one that does not exist or is too small refuses them.
    // No bytes at all are the pipe write's own refusal.
    if (data != nullptr && length != 0) {
        // For example, kWorkBufferBytes is 640 * 480 * 8 = 2,457,600, so a write of 2,457,601
        // bytes is refused with STATUS_INVALID_BUFFER_SIZE, and so is any write when the work
        // buffer is missing.
        if (fbproc == nullptr || fbproc->workBuffer == nullptr || length > kWorkBufferBytes) {
            srb->Status = STATUS_INVALID_BUFFER_SIZE;
            return SRB_RESULT_DONE;
        }
        std::memcpy(fbproc->workBuffer, data, length);
        // From here WriteData gets the work-buffer copy rather than the client's mapped buffer.
        data = fbproc->workBuffer;
    }
    // A null buffer or zero length reaches WriteData unchanged, and its status becomes the
    // request's.
    srb->Status = g_devExt->usbdev->WriteData(data, length);
    return SRB_RESULT_DONE;
}

ULONG SidCreate(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    // The default key parameters are read again on each create, before the still extension is
    // bound to the global device extension and to this serializer.
    ReadKeyParameter_Default();
    auto* extension = static_cast<StillDeviceExtension*>(srb->HwDeviceExtension);
    if (extension != nullptr) {
        extension->devExt = g_devExt;
        extension->sm = sm;
    }
    srb->Status = STATUS_SUCCESS;
    // Unlike the other handlers here, it also returns SRB_RESULT_NEW_STATE.
    return SRB_RESULT_DONE | SRB_RESULT_NEW_STATE;
}

ULONG SidOpenStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    return OpenStream(srb, sm);
}

ULONG SidCloseStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    return CloseStream(srb, sm);
}

ULONG SidCloseHandle(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    // Closing the handle does the same as closing the stream.
    return CloseStream(srb, sm);
}

ULONG SidSetStreamState(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    return SetStreamState(srb, sm);
}

ULONG SidDSCMode(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    // Byte 0 non-zero enters DSC mode and zero leaves it; busy stays 1 from here until the end, on
    // every path that passes Refused.
    if (Refused(srb)) return SRB_RESULT_DONE;
    USBDEV* usb = g_devExt->usbdev;
    usb->busy = 1;
    usb->dscMode = Buf(srb)[0];
    srb->Status = STATUS_SUCCESS;
    bool ok = true;
    if (usb->dscMode != 0) {
        // With fullInitOnRun set, the USB buffers are allocated before entering. If that fails,
        // they are freed, the dual-mode command is skipped and the request fails.
        if (usb->fullInitOnRun && !usb->AllocateUSBBuffer()) {
            usb->FreeUSBBuffer_Fail();
            ok = false;
        }
        if (ok) ok = Control() != nullptr && Control()->Command_DualModeSetting(0);
        // The shell learns of dual DSC mode only after the camera accepted the setting.
        if (ok && g_devExt->fbproc->shell != nullptr) g_devExt->fbproc->shell->SetIsDual_DSC_ModeActive(true);
    } else if (!usb->fullInitOnRun) {
        ok = Control() != nullptr && Control()->Command_DualModeSetting(1);
        if (ok) {
            const LONG index = g_sid != nullptr ? g_sid->resolutionIndex.load() : -1;
            // Resolution index 0, 1 and 2 map to codes 1, 2 and 4; any other index, including -1
            // when there is no still device, maps to 0. For example, index 2 sends code 4. The
            // answer byte and word are not used.
            const UCHAR code = index == 0 ? 1 : index == 1 ? 2 : index == 2 ? 4 : 0;
            UCHAR answer = 0;
            USHORT word = 0;
            ok = Control()->Command_SetResolution(code, answer, word);
        }
    }
    // Every failure, whether of allocation or of a command, takes its status from the port check.
    if (!ok) srb->Status = CommandFailure();
    usb->busy = 0;
    return SRB_RESULT_DONE;
}

ULONG SidCompress(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    if (Refused(srb)) return SRB_RESULT_DONE;
    // Byte 0 is stored as it is, with no range check.
    g_devExt->usbdev->compressionOn = Buf(srb)[0];
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

ULONG SidApProcess(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    if (Refused(srb)) return SRB_RESULT_DONE;
    // Only byte 0 equal to 1 clears fullInitOnRun: 1 gives 0, while 0 or 2 give 1. SidDSCMode then
    // uses the flag to decide whether to allocate buffers on entry and whether to send commands on
    // leaving.
    g_devExt->usbdev->fullInitOnRun = Buf(srb)[0] == 1 ? 0 : 1;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

ULONG SidSensorRead(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    // Refused runs first because NoControl dereferences g_devExt->fbproc, which Refused has proved
    // non-null. A missing g_sid returns without touching the status.
    if (Refused(srb) || g_sid == nullptr || NoControl(srb)) return SRB_RESULT_DONE;
    SetUnplugged(0);
    UCHAR* buf = Buf(srb);
    // Byte 0 is passed as the register and the value lands in g_sid->registerValue. The reply
    // needs two bytes: the echo in byte 0 and the value in byte 1.
    if (Control()->Command_IIC_SensorRegByteRead(buf[0], g_sid->registerValue)) {
        buf[0] = Echo(kSensorRegRead);
        buf[1] = g_sid->registerValue;
        srb->Status = STATUS_SUCCESS;
    } else {
        srb->Status = STATUS_UNSUCCESSFUL;
    }
    return SRB_RESULT_DONE;
}

ULONG SidSensorWrite(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    if (Refused(srb) || g_sid == nullptr || NoControl(srb)) return SRB_RESULT_DONE;
    SetUnplugged(0);
    UCHAR* buf = Buf(srb);
    // The value written is g_sid->registerValue, whatever it last held, not a byte of the request;
    // only byte 0 comes from the client.
    if (Control()->Command_IIC_SensorRegByteWrite(buf[0], g_sid->registerValue)) {
        buf[0] = Echo(kSensorRegWrite);
        srb->Status = STATUS_SUCCESS;
    } else {
        srb->Status = STATUS_UNSUCCESSFUL;
    }
    return SRB_RESULT_DONE;
}

ULONG SidASICRead(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    if (Refused(srb) || g_sid == nullptr || NoControl(srb)) return SRB_RESULT_DONE;
    SetUnplugged(0);
    UCHAR* buf = Buf(srb);
    // This works like the sensor read, but against the ASIC's RAM registers.
    if (Control()->Command_ASIC_RAMRegByteRead(buf[0], g_sid->registerValue)) {
        buf[0] = Echo(kAsicRegRead);
        buf[1] = g_sid->registerValue;
        srb->Status = STATUS_SUCCESS;
    } else {
        srb->Status = STATUS_UNSUCCESSFUL;
    }
    return SRB_RESULT_DONE;
}

ULONG SidASICWrite(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    if (Refused(srb) || g_sid == nullptr || NoControl(srb)) return SRB_RESULT_DONE;
    SetUnplugged(0);
    UCHAR* buf = Buf(srb);
    // As with the sensor write, the byte sent is g_sid->registerValue.
    if (Control()->Command_ASIC_RAMRegByteWrite(buf[0], g_sid->registerValue)) {
        buf[0] = Echo(kAsicRegWrite);
        srb->Status = STATUS_SUCCESS;
    } else {
        srb->Status = STATUS_UNSUCCESSFUL;
    }
    return SRB_RESULT_DONE;
}

ULONG SidComBufferWrite(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    if (Refused(srb) || NoControl(srb)) return SRB_RESULT_DONE;
    USBDEV* usb = g_devExt->usbdev;
    CAsicSensorControl* control = Control();
    UCHAR* buf = Buf(srb);
    usb->busy = 1;
    SetUnplugged(0);
    // Bytes 1 and 2 are a little-endian picture number; for example, 0x34 and 0x12 give 0x1234 =
    // 4660.
    const USHORT number = static_cast<USHORT>(buf[1] + 256 * buf[2]);
    UCHAR b = 0;
    USHORT w = 0;
    ULONG n = 0;
    bool ok = true;
    switch (buf[0]) {
    case kErasePictures:
        if ((ok = control->Command_ErasePictures(0))) buf[0] = Echo(kErasePictures);
        break;
    case kCaptureOnePicture:
        // The AE thread stops before a picture is taken.
        g_devExt->fbproc->StopThreadAE();
        if ((ok = control->Command_CaptureOnePicture(b))) buf[0] = Echo(kCaptureOnePicture), buf[1] = b;
        break;
    case kSetResolution:
        // The reply word is stored high byte first, for example w = 0x0280 gives bytes 0x02 and
        // 0x80. The picture count below goes low byte first.
        if ((ok = control->Command_SetResolution(0, b, w)))
            buf[0] = Echo(kSetResolution), buf[1] = static_cast<UCHAR>(w >> 8), buf[2] = static_cast<UCHAR>(w & 0xFF);
        break;
    case kGetPictureNum:
        // Only the low 16 bits of the count are returned; for example, 300 gives 0x2C and 0x01,
        // and a count of 65,536 reads as 0.
        if ((ok = control->Command_GetPictureNum(n)))
            buf[0] = Echo(kGetPictureNum), buf[1] = static_cast<UCHAR>(n & 0xFF),
            buf[2] = static_cast<UCHAR>((n >> 8) & 0xFF);
        break;
    case kGetPictureType:
        if ((ok = control->Command_GetPictureTypeInIdx(number, b))) buf[0] = Echo(kGetPictureType), buf[1] = b;
        break;
    case kGetOnePicture:
        // The picture size fills bytes 1 to 3, low byte first: 0x012345 gives 0x45, 0x23 and 0x01,
        // and bits above 24 are dropped.
        if ((ok = control->Command_GetOnePicture(number, n))) {
            buf[0] = Echo(kGetOnePicture);
            buf[1] = static_cast<UCHAR>(n & 0xFF);
            buf[2] = static_cast<UCHAR>((n >> 8) & 0xFF);
            buf[3] = static_cast<UCHAR>((n >> 16) & 0xFF);
        }
        break;
    default:
        // Nothing was sent to the camera: the request must not look answered.
        usb->busy = 0;
        srb->Status = STATUS_INVALID_PARAMETER;
        return SRB_RESULT_DONE;
    }
    srb->Status = ok ? STATUS_SUCCESS : CommandFailure();
    usb->busy = 0;
    return SRB_RESULT_DONE;
}

ULONG SidColorSetting(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    // Only the frame processor is needed, so this checks less than Refused and works without the
    // USB object.
    if (Buf(srb) == nullptr || g_devExt == nullptr || g_devExt->fbproc == nullptr) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return SRB_RESULT_DONE;
    }
    g_devExt->fbproc->ColorSetting(Buf(srb));
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

ULONG SidAE(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    if (Buf(srb) == nullptr || g_devExt == nullptr || g_devExt->fbproc == nullptr) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return SRB_RESULT_DONE;
    }
    // Byte 0 is widened to a ULONG and stored atomically, so any value from 0 to 255 is accepted.
    std::atomic_ref<ULONG>(g_devExt->fbproc->frameProcessed).store(Buf(srb)[0]);
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

ULONG SidAsicCommand(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    if (Buf(srb) == nullptr || g_devExt == nullptr || g_devExt->usbdev == nullptr) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return SRB_RESULT_DONE;
    }
    UCHAR* buf = Buf(srb);
    srb->Status =
        g_devExt->usbdev->ASIC_Communication(buf[0], buf[1], buf[2], &buf[3]) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    return SRB_RESULT_DONE;
}
