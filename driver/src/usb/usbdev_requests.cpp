// USBDEV's synchronous USB requests: URB submission, pipe abort and reset, port requests, controller registers.
#include <cstring>

#include "driver/device_extension.h"
#include "driver/usbdev.h"
#include "driver/usbinfo.h"
#include "kernel/sync.h"
#include "kernel/time.h"
#include "sync_usb_request.h"

namespace {

// A null result makes SendSyncUsbRequest answer STATUS_NO_SUCH_DEVICE without sending anything.
DEVICE_OBJECT* TargetOf(CDeviceExtension* devExt)
{
    return devExt != nullptr ? devExt->usbDeviceObject : nullptr;
}

}  // namespace

NTSTATUS USBDEV::hwCallUSBD(URB* urb)
{
    // The bus works on a copy of urb, so the caller may free or reuse it once this returns, even
    // after a time-out.
    SyncUsbResult result = SendSyncUsbRequest(TargetOf(devExt), IOCTL_INTERNAL_USB_SUBMIT_URB, urb, kSyncRequestWait);
    if (result.noRequestPacket) {
        // Any bit left in errorWord makes the next hwOpenChannel skip its open until a nonzero
        // bandwidth or USB_ResetPort clears it.
        errorWord |= kErrorNoRequestPacket;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A time-out counts as a failed request here.
    if (!NT_SUCCESS(result.status)) errorWord |= kErrorRequestFailed;
    return result.status;
}

NTSTATUS USBDEV::PortRequest(ULONG controlCode, PVOID statusWord, LONGLONG wait)
{
    SyncUsbResult result = SendSyncUsbRequest(TargetOf(devExt), controlCode, nullptr, wait);
    if (result.noRequestPacket) errorWord |= kErrorNoRequestPacket;
    // The status word is written only on success; hwgetPortStatus zeroes it first, so a failed
    // query reads as not connected in hwReset.
    if (statusWord != nullptr && NT_SUCCESS(result.status)) *static_cast<ULONG*>(statusWord) = result.portStatus;
    return result.status;
}

NTSTATUS USBDEV::hwgetPortStatus(ULONG* status)
{
    *status = 0;
    return PortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, status, kSyncRequestWait);
}

NTSTATUS USBDEV::hwenablePort()
{
    return PortRequest(IOCTL_INTERNAL_USB_ENABLE_PORT, nullptr, kSyncRequestWait);
}

NTSTATUS USBDEV::USB_ResetPort()
{
    // Clearing the error word first lets the next hwOpenChannel open the device again after the
    // reset.
    errorWord = 0;
    return PortRequest(IOCTL_INTERNAL_USB_RESET_PORT, nullptr, kPortResetWait);
}

NTSTATUS USBDEV::PipeRequest(USBD_PIPE_INFORMATION* pipe, int abort)
{
    // A fresh URB for each call, freed right after the call returns; the bus works only on its
    // copy.
    auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, sizeof(_URB_PIPE_REQUEST)));
    if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(urb, 0, sizeof(_URB_PIPE_REQUEST));
    urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb->UrbHeader.Function = abort ? URB_FUNCTION_ABORT_PIPE : URB_FUNCTION_RESET_PIPE;
    // A missing pipe still sends the request, with a null handle.
    urb->UrbPipeRequest.PipeHandle = pipe != nullptr ? pipe->PipeHandle : nullptr;
    NTSTATUS status = hwCallUSBD(urb);
    ExFreePool(urb);
    return status;
}

// A nonzero abort aborts the pipe and zero resets it; glitch recovery aborts and then resets.
NTSTATUS USBDEV::hwpipeAbortReset(int abort)
{
    USBINFO* info = devExt->usbinfo;
    return PipeRequest(info != nullptr ? info->GetVideoISOReadEndpointPipePointer() : nullptr, abort);
}

NTSTATUS USBDEV::hwpipeAbortReset_BulkRead(int abort)
{
    USBINFO* info = devExt->usbinfo;
    return PipeRequest(info != nullptr ? info->GetBulkReadEndpointPipePointer() : nullptr, abort);
}

NTSTATUS USBDEV::hwpipeAbortReset_Int(int abort)
{
    USBINFO* info = devExt->usbinfo;
    return PipeRequest(info != nullptr ? info->GetInterruptReadEndpointPipePointer() : nullptr, abort);
}

NTSTATUS USBDEV::hwpipeAbortReset_Voc(int abort)
{
    USBINFO* info = devExt->usbinfo;
    return PipeRequest(info != nullptr ? info->GetAudioISOReadEndpointPipePointer() : nullptr, abort);
}

int USBDEV::allocateWriteBuf()
{
    // Each URB is allocated only when missing, so repeated calls keep the existing ones; 1 means
    // both exist.
    if (controlUrb == nullptr)
        controlUrb = static_cast<URB*>(ExAllocatePool(NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)));
    if (bulkWriteUrb == nullptr)
        bulkWriteUrb = static_cast<URB*>(ExAllocatePool(NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)));
    return controlUrb != nullptr && bulkWriteUrb != nullptr ? 1 : 0;
}

void USBDEV::FreeWriteBuf()
{
    ExFreePool(controlUrb);
    controlUrb = nullptr;
    ExFreePool(bulkWriteUrb);
    bulkWriteUrb = nullptr;
}

int USBDEV::RegisterRequest(bool write, ULONG length, ULONG address, UCHAR* buffer)
{
    if (controlUrb == nullptr) return 0;
    // The flag is claimed atomically: the worker, exposure and poll threads share the control URB.
    for (int looks = 0; InterlockedCompareExchange(&controlBusy, 1, 0) != 0; ++looks) {
        if (looks == kControlBusyLooks) return 0;
        LARGE_INTEGER step;
        step.QuadPart = kControlBusyStep;
        KeDelayExecutionThread(KernelMode, FALSE, &step);
    }
    // The shared URB is rebuilt in full each time, so no field of an earlier request carries over.
    std::memset(controlUrb, 0, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    auto& request = controlUrb->UrbControlVendorClassRequest;
    request.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    request.Hdr.Function = URB_FUNCTION_VENDOR_INTERFACE;
    request.TransferFlags = write ? 0 : USBD_TRANSFER_DIRECTION_IN;
    request.TransferBufferLength = length;
    request.TransferBuffer = buffer;
    request.Request = write ? kRegisterWriteRequest : kRegisterReadRequest;
    // Only the low 16 bits of the address reach the device: 0x12345 is sent as 0x2345.
    request.Value = static_cast<USHORT>(address);
    request.Index = 0;
    NTSTATUS status = hwCallUSBD(controlUrb);
    // Released before the result is judged, so the unplug message below runs without holding the
    // URB.
    InterlockedExchange(&controlBusy, 0);
    if (NT_SUCCESS(status)) return 1;
    // Any failure, a time-out included, writes the unplug message and returns 0.
    CDeviceExtension::WriteUSB_UnplugMessage();
    return 0;
}

int USBDEV::USB_Write2ASIC(ULONG length, ULONG address, UCHAR* buffer)
{
    return RegisterRequest(true, length, address, buffer);
}

int USBDEV::USB_Read2ASIC(ULONG length, ULONG address, UCHAR* buffer)
{
    return RegisterRequest(false, length, address, buffer);
}

int USBDEV::ASIC_Communication(ULONG flags, ULONG length, ULONG address, UCHAR* buffer)
{
    // Bit 0 of flags selects a write; when it is clear the request reads.
    return (flags & 1) ? USB_Write2ASIC(length, address, buffer) : USB_Read2ASIC(length, address, buffer);
}
