// The USB bus stand-in: turns URBs and port requests on the physical device object into
// calls on a UsbDeviceBackend, and completes asynchronous transfers at dispatch level.
#include "kernel/usb_bus.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "kernel/dispatch_thread.h"
#include "kernel/usb.h"
#include "kernel/log.h"

namespace kernel {
namespace {

constexpr std::chrono::milliseconds kControlTimeout{1000};  // below the driver's own 1.5-s wait
// The longest Shutdown waits for pending transfers to drain before it gives up.
constexpr std::chrono::milliseconds kTeardownLimit{3000};
// bmRequestType for a standard device-to-host request; combined with kRequestGetDescriptor it
// forms a GET_DESCRIPTOR setup packet.
constexpr UCHAR kTypeStandardIn = 0x80;
constexpr UCHAR kRequestGetDescriptor = 6;
// bmRequestType for a vendor request to an interface; VendorRequest ORs in the direction bit for
// IN transfers.
constexpr UCHAR kTypeVendorInterface = 0x41;

// Maps each backend result to a URB status; the trailing return covers values outside the enum.
USBD_STATUS UsbdStatusOf(UsbResult result)
{
    switch (result) {
    case UsbResult::Ok: return USBD_STATUS_SUCCESS;
    case UsbResult::Stall: return USBD_STATUS_STALL_PID;
    case UsbResult::Error: return USBD_STATUS_DEV_NOT_RESPONDING;
    case UsbResult::Overflow: return USBD_STATUS_BUFFER_OVERRUN;
    case UsbResult::NotAccessed: return USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
    case UsbResult::Cancelled: return USBD_STATUS_CANCELED;
    case UsbResult::NoDevice: return USBD_STATUS_DEVICE_GONE;
    }
    return USBD_STATUS_DEV_NOT_RESPONDING;
}

// Coarser than UsbdStatusOf: Stall, Error, Overflow and NotAccessed all become
// STATUS_UNSUCCESSFUL.
NTSTATUS NtStatusOf(UsbResult result)
{
    switch (result) {
    case UsbResult::Ok: return STATUS_SUCCESS;
    case UsbResult::Cancelled: return STATUS_CANCELLED;
    case UsbResult::NoDevice: return STATUS_DEVICE_NOT_CONNECTED;
    default: return STATUS_UNSUCCESSFUL;
    }
}

// Returns the status it set, so dispatch paths can complete the packet and return in one
// statement.
NTSTATUS CompleteNow(IRP* irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Ends a synchronous URB: its status in the URB, the matching packet status.
NTSTATUS CompleteUrb(IRP* irp, URB* urb, USBD_STATUS status)
{
    urb->UrbHeader.Status = status;
    // The URB keeps the precise code, for example a stall, while the packet only says success or
    // failure.
    return CompleteNow(irp, USBD_SUCCESS(status) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
}

PVOID TransferBufferOf(PVOID buffer, MDL* mdl)
{
    // A non-null direct buffer takes precedence; otherwise the MDL is mapped.
    return buffer != nullptr ? buffer : MmMapLockedPages(mdl, KernelMode);
}

}  // namespace

// The backend reports finished transfers through complete(). Static Dispatch and CancelTransfer
// recover the Impl from the device extension, which holds only this pointer.
class UsbBus::Impl final : public UsbCompletionSink {
public:
    explicit Impl(UsbDeviceBackend& backend) : backend_(backend)
    {
        driver_ = IoCreateDriverObject("usbbus");
        driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
        // If creation fails, pdo_ stays null; Pdo() then returns null and Shutdown skips
        // IoDeleteDevice.
        IoCreateDevice(driver_, sizeof(Impl*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo_);
        if (pdo_ != nullptr) {
            *static_cast<Impl**>(pdo_->DeviceExtension) = this;
            // Clearing this flag marks the device as ready to receive requests.
            pdo_->Flags &= ~DO_DEVICE_INITIALIZING;
        }
    }

    // True when nothing is pending any more and the object may go.
    bool Shutdown()
    {
        // Endpoints are collected under the lock, but abortEndpoint is called after the lock is
        // released, because an abort can lead to complete() and then to FinishTransfer, which
        // locks mutex_.
        std::vector<UCHAR> endpoints;
        {
            std::lock_guard lock(mutex_);
            for (auto& [transfer, pending] : pending_) endpoints.push_back(transfer->endpoint);
        }
        for (UCHAR endpoint : endpoints) backend_.abortEndpoint(endpoint);
        std::unique_lock lock(mutex_);
        // The predicate is re-checked each time FinishTransfer notifies after emptying pending_.
        bool drained = idle_.wait_for(lock, kTeardownLimit, [&] { return pending_.empty(); });
        lock.unlock();
        // Checked even when draining timed out; the device and driver objects are deleted only if
        // both checks pass. Otherwise they stay in place for late completions.
        const bool idle = WaitForDispatchIdle();
        if (!drained || !idle) return false;
        if (pdo_ != nullptr) IoDeleteDevice(pdo_);
        IoDeleteDriverObject(driver_);
        return true;
    }

    DEVICE_OBJECT* Pdo() const { return pdo_; }

    int Pending()
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(pending_.size());
    }

    // Called on the backend's side. FinishTransfer is deferred to dispatch level, and the pointer
    // only serves as a key into pending_, so a transfer no longer there is ignored.
    void complete(UsbTransfer& transfer) override
    {
        UsbTransfer* finished = &transfer;
        RunAtDispatchLevel([this, finished] { FinishTransfer(finished); });
    }

private:
    struct PipeInfo {
        UCHAR endpoint;
        USBD_PIPE_TYPE type;
        USHORT maxPacketSize;
    };

    // Heap-held through unique_ptr so that the address of transfer stays fixed; that address is
    // both the pending_ key and the identity the backend reports back. packets provides the
    // storage that transfer.packets refers to.
    struct PendingTransfer {
        IRP* irp;
        URB* urb;
        UsbTransfer transfer;
        std::vector<UsbIsoPacket> packets;
    };

    // Only internal device control is routed here. Every branch completes the packet before
    // returning, except an accepted transfer in SubmitUrb, which is completed later by
    // FinishTransfer.
    static NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp)
    {
        Impl* self = *static_cast<Impl**>(device->DeviceExtension);
        IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
        switch (location->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            return self->SubmitUrb(irp, static_cast<URB*>(location->Parameters.Others.Argument1));
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            auto* word = static_cast<ULONG*>(location->Parameters.Others.Argument1);
            if (word == nullptr) return CompleteNow(irp, STATUS_INVALID_PARAMETER);
            UsbDeviceBackend::PortStatus port = self->backend_.portStatus();
            *word = (port.enabled ? USBD_PORT_ENABLED : 0) | (port.connected ? USBD_PORT_CONNECTED : 0);
            return CompleteNow(irp, STATUS_SUCCESS);
        }
        case IOCTL_INTERNAL_USB_RESET_PORT: return CompleteNow(irp, self->ResetPort());
        case IOCTL_INTERNAL_USB_ENABLE_PORT: return CompleteNow(irp, NtStatusOf(self->backend_.enablePort()));
        default: return CompleteNow(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
    }

    // Configuration, descriptor, vendor and pipe requests finish synchronously; bulk, interrupt
    // and isochronous transfers go to StartTransfer and may stay pending.
    NTSTATUS SubmitUrb(IRP* irp, URB* urb)
    {
        if (urb == nullptr) return CompleteNow(irp, STATUS_INVALID_PARAMETER);
        switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_SELECT_CONFIGURATION: return CompleteUrb(irp, urb, SelectConfiguration(urb));
        case URB_FUNCTION_SELECT_INTERFACE: return CompleteUrb(irp, urb, SelectInterface(urb));
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: return CompleteUrb(irp, urb, GetDescriptor(urb));
        case URB_FUNCTION_VENDOR_INTERFACE: return CompleteUrb(irp, urb, VendorRequest(urb));
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_RESET_PIPE: return CompleteUrb(irp, urb, PipeRequest(urb));
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        case URB_FUNCTION_ISOCH_TRANSFER: return StartTransfer(irp, urb);
        default: return CompleteUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
        }
    }

    USBD_STATUS GetDescriptor(URB* urb)
    {
        // For example, descriptor type 2 with index 0 gives wValue 0x0200. The length is capped at
        // 0xFFFF because wLength is 16 bits wide.
        auto& request = urb->UrbControlDescriptorRequest;
        auto* buffer = static_cast<std::uint8_t*>(TransferBufferOf(request.TransferBuffer, request.TransferBufferMDL));
        if (buffer == nullptr || request.TransferBufferLength > 0xFFFF) return USBD_STATUS_INVALID_PARAMETER;
        UsbSetupPacket setup{kTypeStandardIn, kRequestGetDescriptor,
                             static_cast<std::uint16_t>((request.DescriptorType << 8) | request.Index),
                             request.LanguageId, static_cast<std::uint16_t>(request.TransferBufferLength)};
        UsbControlResult result =
            backend_.controlTransfer(setup, {buffer, request.TransferBufferLength}, kControlTimeout);
        // On failure the reported length is 0, so the caller never sees partial data as valid.
        request.TransferBufferLength = result.result == UsbResult::Ok ? result.actualLength : 0;
        return UsbdStatusOf(result.result);
    }

    USBD_STATUS VendorRequest(URB* urb)
    {
        auto& request = urb->UrbControlVendorClassRequest;
        auto* buffer = static_cast<std::uint8_t*>(TransferBufferOf(request.TransferBuffer, request.TransferBufferMDL));
        // A null buffer is allowed only for a zero-length request.
        if ((buffer == nullptr && request.TransferBufferLength > 0) || request.TransferBufferLength > 0xFFFF) {
            return USBD_STATUS_INVALID_PARAMETER;
        }
        bool in = request.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
        UsbSetupPacket setup{static_cast<std::uint8_t>(kTypeVendorInterface | (in ? kUsbDirectionIn : 0)),
                             request.Request, request.Value, request.Index,
                             static_cast<std::uint16_t>(request.TransferBufferLength)};
        UsbControlResult result =
            backend_.controlTransfer(setup, {buffer, request.TransferBufferLength}, kControlTimeout);
        request.TransferBufferLength = result.result == UsbResult::Ok ? result.actualLength : 0;
        return UsbdStatusOf(result.result);
    }

    USBD_STATUS PipeRequest(URB* urb)
    {
        UCHAR endpoint;
        if (!EndpointOf(urb->UrbPipeRequest.PipeHandle, &endpoint)) return USBD_STATUS_INVALID_PIPE_HANDLE;
        // An abort always reports success regardless of the backend; a reset passes the backend's
        // result through.
        if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
            backend_.abortEndpoint(endpoint);
            return USBD_STATUS_SUCCESS;
        }
        return UsbdStatusOf(backend_.resetEndpoint(endpoint));
    }

    // Fills one interface record from the stored configuration; false when the record is
    // too small for the interface's endpoints or the interface does not exist.
    bool FillInterface(USBD_INTERFACE_INFORMATION* info, const UCHAR* recordEnd)
    {
        auto* config = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(configuration_.data());
        // Finds the interface descriptor matching both number and alternate setting; the -1
        // arguments leave class, subclass and protocol unmatched.
        USB_INTERFACE_DESCRIPTOR* descriptor = USBD_ParseConfigurationDescriptorEx(
            config, config, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
        if (descriptor == nullptr) return false;
        // The caller's record must hold the pipe array for bNumEndpoints entries and must end
        // inside the URB.
        if (info->Length < GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints) ||
            reinterpret_cast<const UCHAR*>(info) + info->Length > recordEnd) {
            return false;
        }
        info->Class = descriptor->bInterfaceClass;
        info->SubClass = descriptor->bInterfaceSubClass;
        info->Protocol = descriptor->bInterfaceProtocol;
        // For example, interface 1 gets handle 0x60001.
        info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(kInterfaceHandleBase + info->InterfaceNumber);
        info->NumberOfPipes = descriptor->bNumEndpoints;
        // The search starts just past the interface descriptor and moves past each endpoint it
        // finds, so the Nth endpoint descriptor after the interface fills Pipes[N].
        auto* position = reinterpret_cast<UCHAR*>(descriptor) + descriptor->bLength;
        // pipes_ is read by EndpointOf from other threads, so it is updated under the lock.
        std::lock_guard lock(mutex_);
        for (ULONG pipe = 0; pipe < info->NumberOfPipes; ++pipe) {
            auto* found = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(
                USBD_ParseDescriptors(config, config->wTotalLength, position, USB_ENDPOINT_DESCRIPTOR_TYPE));
            if (found == nullptr || found->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR)) return false;
            USBD_PIPE_INFORMATION& out = info->Pipes[pipe];
            out.EndpointAddress = found->bEndpointAddress;
            // The low 11 bits hold the packet size; the bits for extra transactions per microframe
            // are dropped.
            out.MaximumPacketSize = found->wMaxPacketSize & 0x7FF;
            out.Interval = found->bInterval;
            // The low two bits of bmAttributes hold the transfer type (control, isochronous, bulk,
            // interrupt), in the same order as USBD_PIPE_TYPE.
            out.PipeType = static_cast<USBD_PIPE_TYPE>(found->bmAttributes & 0x03);
            // For example, interface 1 with endpoint 0x81 gives 0x50000 + 0x100 + 0x81 = 0x50181.
            // Selecting the same interface again yields the same handles.
            out.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(kPipeHandleBase + (info->InterfaceNumber << 8) +
                                                                found->bEndpointAddress);
            pipes_[out.PipeHandle] = {found->bEndpointAddress, out.PipeType, out.MaximumPacketSize};
            position = reinterpret_cast<UCHAR*>(found) + found->bLength;
        }
        // Remembered so that ResetPort can restore the alternate setting.
        alternates_[info->InterfaceNumber] = info->AlternateSetting;
        return true;
    }

    USBD_STATUS SelectConfiguration(URB* urb)
    {
        auto& request = urb->UrbSelectConfiguration;
        // A null descriptor means deconfigure: local state is dropped and the device is set to
        // configuration 0.
        if (request.ConfigurationDescriptor == nullptr) {
            ForgetConfiguration();
            return UsbdStatusOf(backend_.setConfiguration(0));
        }
        ULONG total = request.ConfigurationDescriptor->wTotalLength;
        if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return USBD_STATUS_INVALID_PARAMETER;
        // The device is configured first; the stored state is replaced only once that succeeds.
        UsbResult result = backend_.setConfiguration(request.ConfigurationDescriptor->bConfigurationValue);
        if (result != UsbResult::Ok) return UsbdStatusOf(result);
        ForgetConfiguration();
        auto* bytes = reinterpret_cast<UCHAR*>(request.ConfigurationDescriptor);
        // A private copy is kept. Its address becomes the configuration handle, and FillInterface
        // and ResetPort read from it.
        configuration_.assign(bytes, bytes + total);
        const UCHAR* end = reinterpret_cast<UCHAR*>(urb) + urb->UrbHeader.Length;
        auto* cursor = reinterpret_cast<UCHAR*>(&request.Interface);
        // Walks the variable-length interface records after the fixed part of the URB, up to
        // UrbHeader.Length, and stops at a record shorter than the fixed part.
        while (cursor + sizeof(USBD_INTERFACE_INFORMATION) <= end) {
            auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(cursor);
            if (info->Length < sizeof(USBD_INTERFACE_INFORMATION)) break;
            // After a configuration is set, every interface starts at alternate 0, so only other
            // settings need a SET_INTERFACE.
            if (info->AlternateSetting != 0) {
                result = backend_.setInterface(info->InterfaceNumber, info->AlternateSetting);
                if (result != UsbResult::Ok) return UsbdStatusOf(result);
            }
            if (!FillInterface(info, end)) return USBD_STATUS_INVALID_PARAMETER;
            cursor += info->Length;
        }
        request.ConfigurationHandle = configuration_.data();
        return USBD_STATUS_SUCCESS;
    }

    USBD_STATUS SelectInterface(URB* urb)
    {
        auto& request = urb->UrbSelectInterface;
        // The handle must be the one returned by the current configuration.
        if (configuration_.empty() || request.ConfigurationHandle != configuration_.data())
            return USBD_STATUS_INVALID_PARAMETER;
        const UCHAR* end = reinterpret_cast<UCHAR*>(urb) + urb->UrbHeader.Length;
        // The URB must be large enough for the fixed record before any of its fields are read.
        if (reinterpret_cast<UCHAR*>(&request.Interface) + sizeof(USBD_INTERFACE_INFORMATION) > end)
            return USBD_STATUS_INVALID_PARAMETER;
        UsbResult result = backend_.setInterface(request.Interface.InterfaceNumber, request.Interface.AlternateSetting);
        if (result != UsbResult::Ok) return UsbdStatusOf(result);
        return FillInterface(&request.Interface, end) ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PARAMETER;
    }

    void ForgetConfiguration()
    {
        std::lock_guard lock(mutex_);
        configuration_.clear();
        pipes_.clear();
        alternates_.clear();
    }

    // After a port reset the device is unconfigured; put the configuration and the selected
    // alternate settings back so that the driver's pipe handles stay good.
    NTSTATUS ResetPort()
    {
        UsbResult result = backend_.resetPort();
        if (result != UsbResult::Ok) return NtStatusOf(result);
        if (configuration_.empty()) return STATUS_SUCCESS;
        auto* config = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(configuration_.data());
        if (backend_.setConfiguration(config->bConfigurationValue) != UsbResult::Ok) return STATUS_UNSUCCESSFUL;
        for (auto [interfaceNumber, alternate] : alternates_) {
            if (alternate != 0 && backend_.setInterface(interfaceNumber, alternate) != UsbResult::Ok)
                return STATUS_UNSUCCESSFUL;
        }
        return STATUS_SUCCESS;
    }

    bool EndpointOf(USBD_PIPE_HANDLE handle, UCHAR* endpoint, USBD_PIPE_TYPE* type = nullptr)
    {
        std::lock_guard lock(mutex_);
        auto found = pipes_.find(handle);
        if (found == pipes_.end()) return false;
        *endpoint = found->second.endpoint;
        if (type != nullptr) *type = found->second.type;
        return true;
    }

    NTSTATUS StartTransfer(IRP* irp, URB* urb)
    {
        auto pending = std::make_unique<PendingTransfer>();
        pending->irp = irp;
        pending->urb = urb;
        UsbTransfer& transfer = pending->transfer;
        USBD_PIPE_TYPE type;
        bool iso = urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER;
        // The bulk and isochronous records share their leading fields.
        auto& common = urb->UrbBulkOrInterruptTransfer;
        // Fails the same way for unknown handles and for handles cleared by ForgetConfiguration.
        if (!EndpointOf(common.PipeHandle, &transfer.endpoint, &type))
            return CompleteUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
        // An isochronous URB needs an isochronous pipe, and any other URB needs a non-isochronous
        // one.
        if (iso != (type == UsbdPipeTypeIsochronous)) return CompleteUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
        transfer.buffer = static_cast<std::uint8_t*>(TransferBufferOf(common.TransferBuffer, common.TransferBufferMDL));
        transfer.length = common.TransferBufferLength;
        transfer.shortTransferOk = (common.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
        // Interrupt pipes map to Interrupt; every other non-isochronous pipe type is sent as Bulk.
        transfer.type = iso                             ? UsbTransferType::Isochronous
                        : type == UsbdPipeTypeInterrupt ? UsbTransferType::Interrupt
                                                        : UsbTransferType::Bulk;
        transfer.busContext = pending.get();
        // Up to this point, failures complete the packet synchronously, and the unique_ptr frees
        // the record.
        if (transfer.buffer == nullptr && transfer.length > 0)
            return CompleteUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
        if (iso && !LayOutPackets(*pending)) return CompleteUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);

        urb->UrbHeader.Status = USBD_STATUS_PENDING;
        bool accepted;
        {
            std::lock_guard lock(mutex_);
            // Marked before the backend sees it; the completion (which takes this lock
            // first) cannot touch the packet before we are done with it here.
            IoMarkIrpPending(irp);
            UsbTransfer* key = &transfer;
            // Stored before submit because the backend may finish the transfer at once;
            // FinishTransfer must then find the entry, and it blocks on mutex_ until this block
            // ends.
            pending_[key] = std::move(pending);
            accepted = backend_.submit(*key, *this);
            if (accepted) {
                IoSetCancelRoutine(irp, CancelTransfer);
                // If the packet was cancelled before the routine was installed and taking the
                // routine back succeeds, no one else will call CancelTransfer, so the backend is
                // cancelled here. If taking it back fails, CancelTransfer runs once this lock is
                // free and finds the entry.
                if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) backend_.cancel(*key);
            } else {
                // A refused transfer is removed again, and erasing the entry destroys the record.
                pending_.erase(key);
            }
        }
        if (!accepted) {
            // Refused at once: completed inside the call, so the caller does not count it in flight.
            IoGetCurrentIrpStackLocation(irp)->Control &= static_cast<UCHAR>(~SL_PENDING_RETURNED);
            // CompleteUrb reports STATUS_UNSUCCESSFUL for DEVICE_GONE, so the caller receives
            // STATUS_DEVICE_NOT_CONNECTED.
            return CompleteUrb(irp, urb, USBD_STATUS_DEVICE_GONE) == STATUS_SUCCESS ? STATUS_SUCCESS
                                                                                    : STATUS_DEVICE_NOT_CONNECTED;
        }
        return STATUS_PENDING;
    }

    bool LayOutPackets(PendingTransfer& pending)
    {
        auto& request = pending.urb->UrbIsochronousTransfer;
        ULONG count = request.NumberOfPackets;
        // Requires 1 to 1024 packets and a URB large enough to hold that many packet descriptors.
        if (count == 0 || count > 1024 || pending.urb->UrbHeader.Length < GET_ISO_URB_SIZE(count)) return false;
        pending.packets.resize(count);
        for (ULONG i = 0; i < count; ++i) {
            ULONG offset = request.IsoPacket[i].Offset;
            // Each packet runs from its offset to the next packet's offset, and the last one runs
            // to the buffer length. For example, offsets 0, 192 and 384 in a 576-byte buffer give
            // three 192-byte packets. Offsets must not decrease.
            ULONG next = i + 1 < count ? request.IsoPacket[i + 1].Offset : request.TransferBufferLength;
            if (offset > next || next > request.TransferBufferLength) return false;
            pending.packets[i] = {offset, next - offset, 0, UsbResult::NotAccessed};
        }
        // transfer.packets refers to the vector's storage, which is not resized after this point.
        pending.transfer.packets = pending.packets;
        return true;
    }

    static void CancelTransfer(DEVICE_OBJECT* device, IRP* irp)
    {
        Impl* self = *static_cast<Impl**>(device->DeviceExtension);
        std::lock_guard lock(self->mutex_);
        // A linear search by packet; if no entry is found, the transfer has already finished and
        // nothing is done.
        for (auto& [transfer, pending] : self->pending_) {
            if (pending->irp == irp) {
                self->backend_.cancel(*transfer);
                return;
            }
        }
    }

    void FinishTransfer(UsbTransfer* transfer)
    {
        std::unique_ptr<PendingTransfer> pending;
        {
            std::lock_guard lock(mutex_);
            auto found = pending_.find(transfer);
            // A second completion for the same transfer finds no entry and returns here.
            if (found == pending_.end()) return;
            pending = std::move(found->second);
            pending_.erase(found);
        }
        // The routine is cleared before completion; the entry is already out of pending_, so a
        // late CancelTransfer would find nothing anyway.
        IoSetCancelRoutine(pending->irp, nullptr);
        URB* urb = pending->urb;
        if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER) {
            auto& request = urb->UrbIsochronousTransfer;
            ULONG errors = 0, total = 0;
            for (ULONG i = 0; i < request.NumberOfPackets; ++i) {
                const UsbIsoPacket& packet = pending->packets[i];
                // Clamped to the packet's own size; for example, an actual length of 200 on a
                // 192-byte packet reports 192.
                ULONG length = packet.actualLength <= packet.length ? packet.actualLength : packet.length;
                request.IsoPacket[i].Length = length;
                request.IsoPacket[i].Status = UsbdStatusOf(packet.result);
                // Every packet not Ok is counted as an error, including packets left NotAccessed.
                if (packet.result != UsbResult::Ok) ++errors;
                total += length;
            }
            request.ErrorCount = errors;
            request.TransferBufferLength = total;
        } else {
            ULONG actual = transfer->actualLength;
            urb->UrbBulkOrInterruptTransfer.TransferBufferLength =
                actual <= transfer->length ? actual : transfer->length;
        }
        urb->UrbHeader.Status = UsbdStatusOf(transfer->result);
        pending->irp->IoStatus.Status = NtStatusOf(transfer->result);
        // Byte counts are returned in the URB, not in Information.
        pending->irp->IoStatus.Information = 0;
        IofCompleteRequest(pending->irp, IO_NO_INCREMENT);
        // The lock is taken after completion so that Shutdown's predicate sees an empty pending_
        // and wakes.
        std::lock_guard lock(mutex_);
        if (pending_.empty()) idle_.notify_all();
    }

    // Pipe handles reach at most 0x50000 + 0xFF00 + 0xFF = 0x5FFFF, which stays below the
    // interface range.
    static constexpr std::uintptr_t kPipeHandleBase = 0x50000;
    static constexpr std::uintptr_t kInterfaceHandleBase = 0x60000;

    UsbDeviceBackend& backend_;
    DRIVER_OBJECT* driver_ = nullptr;
    DEVICE_OBJECT* pdo_ = nullptr;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<UCHAR> configuration_;
    // Maps each pipe handle given out in FillInterface to its endpoint, type and packet size.
    std::map<USBD_PIPE_HANDLE, PipeInfo> pipes_;
    // Maps interface number to the alternate setting last selected.
    std::map<UCHAR, UCHAR> alternates_;
    // Maps each in-flight transfer's address to the record that owns it; it is empty when the bus
    // is idle.
    std::map<UsbTransfer*, std::unique_ptr<PendingTransfer>> pending_;
};

UsbBus::UsbBus(UsbDeviceBackend& backend) : impl_(std::make_unique<Impl>(backend)) {}

UsbBus::~UsbBus()
{
    // Shutdown aborts outstanding transfers and waits for them, up to kTeardownLimit.
    if (!impl_->Shutdown()) {
        // A backend that never hands its transfers back: keeping the bus alive is safer than
        // letting a late completion land in freed memory.
        kernel::Log(kernel::LogLevel::Warning, "UsbBus: transfers still pending at teardown; the bus is left in place");
        (void)impl_.release();
    }
}

DEVICE_OBJECT* UsbBus::PhysicalDeviceObject() const
{
    return impl_->Pdo();
}

int UsbBus::PendingTransfers() const
{
    return impl_->Pending();
}

}  // namespace kernel
