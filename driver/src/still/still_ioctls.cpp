// The still-image device's I/O controls: the queued ones through the request block, the direct ones here.
#include <algorithm>
#include <cstring>

#include "driver/asic_sensor_control.h"
#include "driver/device_extension.h"
#include "driver/event_table.h"
#include "driver/fbproc.h"
#include "driver/globals.h"
#include "driver/property_process.h"
#include "driver/setting_defaults.h"
#include "driver/sm.h"
#include "driver/still_image_device.h"
#include "driver/usbdev.h"

namespace {

// Resolution indices 0 to 2 are the ones ioctl_openStream accepts, the same three SidDSCMode maps
// to codes.
constexpr int kResolutionRows = 3;

// With buffered I/O, one system buffer carries the input in and the output back.
UCHAR* SystemBuffer(IRP* irp)
{
    return static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
}
ULONG InputLength(const IO_STACK_LOCATION* stack)
{
    return stack->Parameters.DeviceIoControl.InputBufferLength;
}
ULONG OutputLength(const IO_STACK_LOCATION* stack)
{
    return stack->Parameters.DeviceIoControl.OutputBufferLength;
}
// The system buffer holds the larger of input and output.
ULONG BufferLength(const IO_STACK_LOCATION* stack)
{
    return std::max(InputLength(stack), OutputLength(stack));
}

// Direct controls return this when a size or state check fails, reporting no bytes.
constexpr IO_STATUS_BLOCK kFailed{STATUS_UNSUCCESSFUL, 0};

bool BuffersAllocated(const CDeviceExtension* devExt)
{
    // The direct property controls refuse to run until the USB buffers are allocated.
    return devExt != nullptr && devExt->usbdev != nullptr && devExt->usbdev->buffersAllocated != 0;
}

LONG* Entries(CDeviceExtension* devExt)
{
    // The result is the property processor's array, indexed by the property:: constants, or null
    // without a property processor.
    if (devExt == nullptr || devExt->propertyProcess == nullptr) return nullptr;
    LONG* entries = nullptr;
    devExt->propertyProcess->GetPointerToProperties(&entries);
    return entries;
}

// The count the request reports when it did not fail, never more than the output holds.
IO_STATUS_BLOCK CountedUnlessFailed(NTSTATUS status, ULONG count, const IO_STACK_LOCATION* stack)
{
    // For example, a count of 8 with a 4-byte output reports 4, and a failed status reports 0.
    return {status, NT_SUCCESS(status) ? std::min(count, OutputLength(stack)) : 0};
}

}  // namespace

bool StillImageDevice::CopyInput(const void* input, ULONG length)
{
    // One nonpaged copy is kept and reallocated only when the length changes: two 4-byte inputs
    // reuse it, and a following 8-byte input frees it and allocates anew.
    if (length != inputLength || inputCopy == nullptr) {
        ExFreePool(inputCopy);
        inputLength = 0;
        inputCopy = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, length));
        // After a failed allocation the copy is null and its length 0, so a later empty input is
        // refused rather than reusing stale bytes.
        if (inputCopy == nullptr) return false;
        inputLength = length;
    }
    std::memcpy(inputCopy, input, length);
    return true;
}

IO_STATUS_BLOCK StillImageDevice::QueueWithInputCopy(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack,
                                                     SRB_COMMAND command)
{
    const ULONG n = InputLength(stack);
    // Only a non-empty input replaces the copy.
    if (n != 0 && !CopyInput(SystemBuffer(irp), n)) return {STATUS_INSUFFICIENT_RESOURCES, 0};
    // An empty input reuses the last one; before any there is nothing for the handler to read.
    if (inputCopy == nullptr) return {STATUS_INVALID_PARAMETER, 0};
    // The handler reads the retained copy, not the IRP's system buffer.
    pseudoRequest.CommandData.Data = inputCopy;
    pseudoRequest.NumberOfBytesToTransfer = inputLength;
    Queue(device, command, 1);
    // Information is the block's byte count as the handler left it; the handlers shown leave it at
    // the input length.
    return {pseudoRequest.Status, pseudoRequest.NumberOfBytesToTransfer};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_openStream(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack)
{
    const ULONG in = InputLength(stack);
    // The reported count is the smaller of input and output, even when the index is refused.
    const ULONG reported = std::min(in, OutputLength(stack));
    LONG index = 0;
    static_assert(sizeof(index) == still_device::kResolutionIndexBytes);
    // An empty input selects resolution 0; otherwise the first four bytes are the index as a LONG,
    // and a shorter input is refused.
    if (in != 0) {
        if (in < sizeof(index)) return {STATUS_INVALID_PARAMETER, reported};
        std::memcpy(&index, SystemBuffer(irp), sizeof(index));
    }
    // For example, index 3 or -1 is refused, and nothing is queued.
    if (index < 0 || index >= kResolutionRows) return {STATUS_INVALID_PARAMETER, reported};
    // SidDSCMode reads this index when the camera leaves DSC mode.
    resolutionIndex = index;
    initDataformatVideoinfoheader(index);
    // The format and the stream object are members of this object, so the pointers in the block
    // stay valid while it is queued.
    pseudoRequest.CommandData.OpenFormat = &dataFormat.DataFormat;
    pseudoRequest.StreamObject = &pseudoStreamObject;
    Queue(device, SRB_PRIVATE_STILL_STREAM_OPEN, 1);
    return {pseudoRequest.Status, reported};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_closeStream(DEVICE_OBJECT* device, IRP*, IO_STACK_LOCATION*)
{
    pseudoRequest.StreamObject = &pseudoStreamObject;
    Queue(device, SRB_PRIVATE_STILL_STREAM_CLOSE, 1);
    return {pseudoRequest.Status, 0};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_start(DEVICE_OBJECT* device, IRP*, IO_STACK_LOCATION*)
{
    pseudoRequest.CommandData.StreamState = KSSTATE_RUN;
    pseudoRequest.StreamObject = &pseudoStreamObject;
    // Unlike the other queued controls, the state change is queued with isAdapter 0.
    Queue(device, SRB_PRIVATE_STILL_STREAM_STATE, 0);
    return {pseudoRequest.Status, 0};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_DSCMode(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack)
{
    const IO_STATUS_BLOCK result = QueueWithInputCopy(device, irp, stack, SRB_PRIVATE_CAMERA_MODE);
    // The handler's byte count is clamped to the output the caller gave.
    return {result.Status, std::min<ULONG_PTR>(result.Information, OutputLength(stack))};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_compressMode(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack)
{
    // The same pattern is used for compression, application processing and AE: the input length is
    // reported on success, clamped to the output.
    return CountedUnlessFailed(QueueWithInputCopy(device, irp, stack, SRB_PRIVATE_COMPRESSION).Status,
                               InputLength(stack), stack);
}

IO_STATUS_BLOCK StillImageDevice::ioctl_APDecompress(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack)
{
    return CountedUnlessFailed(QueueWithInputCopy(device, irp, stack, SRB_PRIVATE_APPLICATION_PROCESSING).Status,
                               InputLength(stack), stack);
}

IO_STATUS_BLOCK StillImageDevice::ioctl_AE(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack)
{
    return CountedUnlessFailed(QueueWithInputCopy(device, irp, stack, SRB_PRIVATE_EXPOSURE_SWITCH).Status,
                               InputLength(stack), stack);
}

IO_STATUS_BLOCK StillImageDevice::ioctl_GetMirrorFlip(DEVICE_OBJECT*, IRP* irp, IO_STACK_LOCATION* stack)
{
    LONG* entries = Entries(devExt);
    if (InputLength(stack) != still_device::kGetMirrorFlipBytes ||
        OutputLength(stack) < still_device::kGetMirrorFlipBytes || !BuffersAllocated(devExt) || entries == nullptr)
        return kFailed;
    UCHAR* buf = SystemBuffer(irp);
    // Byte 0 zero asks for the default Mirror and Flip and any other value for the current
    // properties. The reply is in bytes 1 and 2, and byte 0 is left as sent.
    const bool defaults = buf[0] == 0;
    buf[1] = static_cast<UCHAR>(defaults ? Mirror : entries[property::kMirror]);
    buf[2] = static_cast<UCHAR>(defaults ? Flip : entries[property::kFlip]);
    return {STATUS_SUCCESS, still_device::kGetMirrorFlipBytes};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_SetMirrorFlip(DEVICE_OBJECT*, IRP* irp, IO_STACK_LOCATION* stack)
{
    LONG* entries = Entries(devExt);
    if (InputLength(stack) != still_device::kSetMirrorFlipBytes || !BuffersAllocated(devExt) || entries == nullptr)
        return kFailed;
    const UCHAR* buf = SystemBuffer(irp);
    // The properties are written at once, without queueing to the worker.
    entries[property::kMirror] = buf[0];
    entries[property::kFlip] = buf[1];
    return {STATUS_SUCCESS, std::min<ULONG>(still_device::kSetMirrorFlipBytes, OutputLength(stack))};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_GetNightMode(DEVICE_OBJECT*, IRP* irp, IO_STACK_LOCATION* stack)
{
    LONG* entries = Entries(devExt);
    if (InputLength(stack) != still_device::kNightModeBytes || OutputLength(stack) < still_device::kNightModeBytes ||
        !BuffersAllocated(devExt) || entries == nullptr)
        return kFailed;
    SystemBuffer(irp)[0] = static_cast<UCHAR>(entries[property::kNightMode]);
    return {STATUS_SUCCESS, still_device::kNightModeBytes};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_SetNightMode(DEVICE_OBJECT*, IRP* irp, IO_STACK_LOCATION* stack)
{
    LONG* entries = Entries(devExt);
    if (InputLength(stack) != still_device::kNightModeBytes || !BuffersAllocated(devExt) || entries == nullptr)
        return kFailed;
    const UCHAR night = SystemBuffer(irp)[0];
    entries[property::kNightMode] = night;
    // A non-zero byte selects the second brightness and contrast pair and zero the first.
    const LONG brightness = night != 0 ? SecondBrightness : FirstBrightness;
    const LONG contrast = night != 0 ? SecondContrast : FirstContrast;
    if (ColorDefaultObject != nullptr) {
        // Elements 1 to 6 of ColorDefaultObject are replaced and element 0 is kept. The third and
        // sixth of them get the chosen brightness and contrast.
        const LONG ranges[6] = {0, 240, brightness, 1000, 1500, contrast};
        std::copy(ranges, ranges + 6, ColorDefaultObject + 1);
    }
    // The chosen values go into the globals and the property entries before the frame processor's
    // colour parameters are set.
    Brightness = brightness;
    Contrast = contrast;
    entries[property::kBrightness] = brightness;
    entries[property::kContrast] = contrast;
    if (devExt->fbproc != nullptr) devExt->fbproc->SetParameter_Color();
    return {STATUS_SUCCESS, std::min<ULONG>(still_device::kNightModeBytes, OutputLength(stack))};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_ComBufferWrite(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack)
{
    // The handler reads the packet and writes its reply over it.
    if (InputLength(stack) != still_device::kCommandPacketBytes) return {STATUS_INVALID_PARAMETER, 0};
    // The system buffer itself is queued, not a copy, so the handler's reply lands in what goes
    // back to the caller.
    pseudoRequest.CommandData.Data = SystemBuffer(irp);
    pseudoRequest.NumberOfBytesToTransfer = InputLength(stack);
    Queue(device, SRB_PRIVATE_STILL_COMMAND, 1);
    return CountedUnlessFailed(pseudoRequest.Status, InputLength(stack), stack);
}

IO_STATUS_BLOCK StillImageDevice::ioctl_ColorSetting(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack)
{
    const ULONG out = OutputLength(stack);
    if (out != static_cast<ULONG>(colour_setting::kBytes)) return {STATUS_SUCCESS, out};
    pseudoRequest.CommandData.Data = SystemBuffer(irp);
    pseudoRequest.NumberOfBytesToTransfer = colour_setting::kBytes;
    Queue(device, SRB_PRIVATE_COLOR_SETTING, 1);
    // Only a successful request reports the output length.
    return {pseudoRequest.Status, NT_SUCCESS(pseudoRequest.Status) ? out : 0};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_AsicCommand(DEVICE_OBJECT* device, IRP* irp, IO_STACK_LOCATION* stack)
{
    const UCHAR* buf = SystemBuffer(irp);
    // The data travels from byte 3 on, for a read into the same buffer: all of it must fit.
    if (InputLength(stack) < still_device::kAsicCommandHeaderBytes ||
        still_device::kAsicCommandHeaderBytes + buf[1] > BufferLength(stack))
        return {STATUS_INVALID_PARAMETER, 0};
    pseudoRequest.CommandData.Data = SystemBuffer(irp);
    // The handler is given the output length as its byte count.
    pseudoRequest.NumberOfBytesToTransfer = OutputLength(stack);
    Queue(device, SRB_PRIVATE_ASIC_COMMAND, 1);
    return CountedUnlessFailed(pseudoRequest.Status, OutputLength(stack), stack);
}

IO_STATUS_BLOCK StillImageDevice::ioctl_ColorDefault(DEVICE_OBJECT*, IRP* irp, IO_STACK_LOCATION* stack)
{
    // No device or allocated-buffer check is made, so this works whenever the defaults object
    // exists.
    if (ColorDefaultObject == nullptr) return kFailed;
    if (OutputLength(stack) < still_device::kColorDefaultBytes) return {STATUS_BUFFER_TOO_SMALL, 0};
    std::memcpy(SystemBuffer(irp), ColorDefaultObject, still_device::kColorDefaultBytes);
    return {STATUS_SUCCESS, still_device::kColorDefaultBytes};
}

IO_STATUS_BLOCK StillImageDevice::ioctl_GetFWVersion(DEVICE_OBJECT*, IRP* irp, IO_STACK_LOCATION* stack)
{
    FBPROC* fbproc = devExt->fbproc;
    if (InputLength(stack) != still_device::kFirmwareVersionBytes ||
        OutputLength(stack) < still_device::kFirmwareVersionBytes || !BuffersAllocated(devExt) || fbproc == nullptr ||
        fbproc->control == nullptr) {
        return kFailed;
    }
    // The command channel is held just for the one command and released before the result is
    // checked, so a failed command releases it too.
    if (!devExt->usbdev->TakeCommandChannel()) return kFailed;
    UCHAR* buf = SystemBuffer(irp);
    ULONG value = 0;
    const bool ok = fbproc->control->Command_GetInfo(buf[0], value);
    devExt->usbdev->ReleaseCommandChannel();
    if (!ok) return kFailed;
    // Byte 0 selected the information; the reply is its low 16 bits, low byte first, over bytes 0
    // and 1.
    buf[0] = static_cast<UCHAR>(value & 0xFF);
    buf[1] = static_cast<UCHAR>((value >> 8) & 0xFF);
    return {STATUS_SUCCESS, still_device::kFirmwareVersionBytes};
}

NTSTATUS StillImageDevice::DeviceIoControl(DEVICE_OBJECT* device, IRP* irp)
{
    auto complete = [irp](IO_STATUS_BLOCK result) {
        irp->IoStatus.Status = result.Status;
        irp->IoStatus.Information = result.Information;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return result.Status;
    };
    // Only the file object that opened the device may send controls, and a serializer that is gone
    // or pending removal refuses them.
    if (!OwnedBy(irp)) return complete({STATUS_ACCESS_DENIED, 0});
    SM* sm = CurrentSerializer();
    if (sm == nullptr || std::atomic_ref<ULONG>(sm->removalPending).load() != 0) return complete(kFailed);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    using Handler = IO_STATUS_BLOCK (StillImageDevice::*)(DEVICE_OBJECT*, IRP*, IO_STACK_LOCATION*);
    static constexpr Handler kHandlers[] = {
        &StillImageDevice::ioctl_openStream,
        &StillImageDevice::ioctl_closeStream,
        &StillImageDevice::ioctl_start,
        &StillImageDevice::ioctl_DSCMode,
        &StillImageDevice::ioctl_compressMode,
        &StillImageDevice::ioctl_APDecompress,
        &StillImageDevice::ioctl_GetMirrorFlip,
        &StillImageDevice::ioctl_SetMirrorFlip,
        &StillImageDevice::ioctl_GetNightMode,
        &StillImageDevice::ioctl_SetNightMode,
        &StillImageDevice::ioctl_ComBufferWrite,
        &StillImageDevice::ioctl_ColorSetting,
        &StillImageDevice::ioctl_AE,
        &StillImageDevice::ioctl_AsicCommand,
        &StillImageDevice::ioctl_ColorDefault,
        &StillImageDevice::ioctl_GetFWVersion,
    };
    static_assert(std::size(kHandlers) == still_ioctl::kCount);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    // For example, kOpenStream + 8 is index 2, ioctl_start. A code below kOpenStream would wrap in
    // the unsigned subtraction, so the check below rejects it first, along with codes whose low
    // two bits are set.
    const ULONG function = (code - still_ioctl::kOpenStream) / 4;
    if (code < still_ioctl::kOpenStream || (code & 3) != 0 || function >= std::size(kHandlers))
        return complete({STATUS_INVALID_PARAMETER, 0});
    // Every handler reads at least byte 0 of a non-empty input: an input without a buffer is refused.
    if (BufferLength(stack) != 0 && SystemBuffer(irp) == nullptr) return complete({STATUS_INVALID_PARAMETER, 0});
    // The lock keeps controls apart from open, close, read and write, which all use the one
    // request block.
    if (!TakeRequestLock()) return complete({STATUS_IO_TIMEOUT, 0});
    const IO_STATUS_BLOCK result = (this->*kHandlers[function])(device, irp, stack);
    ReleaseRequestLock();
    // Whatever a handler reports, the count never exceeds the caller's output length.
    return complete({result.Status, std::min<ULONG_PTR>(result.Information, OutputLength(stack))});
}
