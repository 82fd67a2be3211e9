// URBs and port requests through the bus stand-in to the test-double backend and back.
#include "kernel/usb_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_usb_device.h"
#include "kernel/dispatch_thread.h"
#include "kernel/irql.h"
#include "kernel/pool.h"
#include "kernel/usb.h"

namespace {

using kernel::testing::ConfigurationBuilder;
using kernel::testing::FakeUsbDevice;

// Runs USB request blocks and port requests from the driver's side through the bus object to a
// scripted device and back. The device reports one interface in three alternate settings with five
// endpoints each. The fixture reads the descriptors and selects that configuration as a driver
// would, keeping the interface record and configuration handle for later alternate selections.
// Synchronous requests go through SendInternal. Asynchronous transfers use TransferRecord packets
// that the test resubmits; the device completes queued transfers when the test calls CompleteNext,
// and teardown frees every record and checks the pool count.
constexpr UCHAR kIsoIn = 0x81, kBulkIn = 0x82, kInterruptIn = 0x83, kAudioIn = 0x84, kBulkOut = 0x05;

// The three alternates of interface 0 differ only in the isochronous endpoint's maximum packet
// size, 0, 128 and 512, so selecting alternate 2 shows up as a 512-byte first pipe.
std::vector<std::uint8_t> CameraLikeConfiguration()
{
    ConfigurationBuilder builder(1);
    const std::uint16_t isoSizes[] = {0, 128, 512};
    for (std::uint8_t alternate = 0; alternate < 3; ++alternate) {
        builder.Interface(0, alternate, 5)
            .Endpoint(kIsoIn, 1, isoSizes[alternate])
            .Endpoint(kBulkIn, 2, 64)
            .Endpoint(kInterruptIn, 3, 1)
            .Endpoint(kAudioIn, 1, 16)
            .Endpoint(kBulkOut, 2, 64);
    }
    return builder.Finish();
}

// Puts argument in the next stack location's Argument1 of a built internal device control (TRUE)
// and, if the call pends, waits up to 1.5 s (-15000000 in 100 ns units). Returns
// STATUS_INSUFFICIENT_RESOURCES when no packet is built and STATUS_TIMEOUT when the event never
// fires.
NTSTATUS SendInternal(DEVICE_OBJECT* device, ULONG code, PVOID argument)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    IRP* irp = IoBuildDeviceIoControlRequest(code, device, nullptr, 0, nullptr, 0, TRUE, &done, &status);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    NTSTATUS result = IofCallDriver(device, irp);
    if (result == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -15000000;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS)
            return STATUS_TIMEOUT;
        // After a pending call, the real result is in the status block, not in the STATUS_PENDING
        // return value.
        result = status.Status;
    }
    return result;
}

// An asynchronous transfer packet owned by the test, as the driver's transfer pools hold them.
struct TransferRecord {
    // Allocated by NewRecord and freed only in TearDown; the completion routine keeps the packet,
    // so one record can be submitted many times.
    IRP* irp = nullptr;
    URB* urb = nullptr;
    std::vector<UCHAR> buffer;
    // A synchronization event, so each WaitFor consumes exactly one completion.
    KEVENT done;
    int completions = 0;
    KIRQL level = PASSIVE_LEVEL;
    NTSTATUS status = STATUS_PENDING;
};

// Records count, IRQL and status, sets the event, and returns STATUS_MORE_PROCESSING_REQUIRED so
// the packet stays with the record for resubmission.
NTSTATUS RecordCompletion(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* record = static_cast<TransferRecord*>(context);
    record->completions += 1;
    record->level = KeGetCurrentIrql();
    record->status = irp->IoStatus.Status;
    KeSetEvent(&record->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class UsbBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        poolBefore_ = kernel::PoolOutstandingAllocations();
        // Vendor and product ids that Configure later reads back from the device descriptor.
        device_.deviceDescriptor = kernel::testing::DeviceDescriptor(0x0AC8, 0x301B);
        device_.configurationDescriptor = CameraLikeConfiguration();
        // The bus wraps the scripted device and provides the physical device object that every
        // request is sent to.
        bus_ = std::make_unique<kernel::UsbBus>(device_);
        pdo_ = bus_->PhysicalDeviceObject();
    }

    void TearDown() override
    {
        // Tests never free their records; each record's packet, URB and struct are released here.
        for (auto* record : records_) {
            IoFreeIrp(record->irp);
            ExFreePool(record->urb);
            delete record;
        }
        // configuration_ is still null when Configure did not run, and the pool test shows that
        // ExFreePool(nullptr) is accepted.
        ExFreePool(configuration_);
        // The bus is destroyed before the pool check so that its own allocations are returned
        // first.
        bus_.reset();
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), poolBefore_);
    }

    // Reads the descriptors the way the driver does and selects the configuration.
    void Configure()
    {
        // One URB serves all three descriptor reads; only the type, buffer and length change
        // between them.
        URB urb{};
        USB_DEVICE_DESCRIPTOR deviceDescriptor{};
        urb.UrbHeader.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
        urb.UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
        urb.UrbControlDescriptorRequest.DescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        urb.UrbControlDescriptorRequest.TransferBuffer = &deviceDescriptor;
        urb.UrbControlDescriptorRequest.TransferBufferLength = sizeof(deviceDescriptor);
        ASSERT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_SUCCESS);
        EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(USHORT{deviceDescriptor.idVendor}, 0x0AC8);
        EXPECT_EQ(USHORT{deviceDescriptor.idProduct}, 0x301B);

        // First 9 bytes, then the whole descriptor by its total length.
        USB_CONFIGURATION_DESCRIPTOR head{};
        urb.UrbControlDescriptorRequest.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
        urb.UrbControlDescriptorRequest.TransferBuffer = &head;
        urb.UrbControlDescriptorRequest.TransferBufferLength = sizeof(head);
        ASSERT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_SUCCESS);
        ASSERT_EQ(std::size_t{head.wTotalLength}, device_.configurationDescriptor.size());
        // The head's wTotalLength sizes the pool buffer for the full read and must equal the
        // builder's byte count.
        configuration_ = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(ExAllocatePool(NonPagedPool, head.wTotalLength));
        urb.UrbControlDescriptorRequest.TransferBuffer = configuration_;
        urb.UrbControlDescriptorRequest.TransferBufferLength = head.wTotalLength;
        ASSERT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_SUCCESS);
        // The bus writes back the number of bytes transferred, which for a complete read equals
        // the requested length.
        EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, head.wTotalLength);

        USB_INTERFACE_DESCRIPTOR* interface =
            USBD_ParseConfigurationDescriptorEx(configuration_, configuration_, 0, 0, -1, -1, -1);
        ASSERT_NE(interface, nullptr);
        // The list ends with an entry whose interface is null.
        USBD_INTERFACE_LIST_ENTRY list[2] = {{interface, nullptr}, {nullptr, nullptr}};
        URB* select = USBD_CreateConfigurationRequestEx(configuration_, list);
        ASSERT_NE(select, nullptr);
        // USBD_CreateConfigurationRequestEx fills the interface record in the list, so the pipe
        // count and default transfer size are visible before the URB is sent.
        ASSERT_EQ(list[0].Interface->NumberOfPipes, 5u);
        EXPECT_EQ(list[0].Interface->Pipes[4].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
        ASSERT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, select), STATUS_SUCCESS);
        EXPECT_NE(select->UrbSelectConfiguration.ConfigurationHandle, nullptr);
        configurationHandle_ = select->UrbSelectConfiguration.ConfigurationHandle;
        // Keeps the 5-pipe interface record that later alternate selections send and receive.
        std::memcpy(&interface_, list[0].Interface, GET_USBD_INTERFACE_SIZE(5));
        ExFreePool(select);
        EXPECT_EQ(device_.Configuration(), 1);
    }

    // Sends a select-interface URB sized for 5 pipes, built from the current interface record with
    // only AlternateSetting changed. The record is copied back only on success, so a refused
    // alternate leaves interface_ unchanged.
    NTSTATUS SelectAlternate(UCHAR alternate)
    {
        auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, GET_SELECT_INTERFACE_REQUEST_SIZE(5)));
        std::memset(urb, 0, GET_SELECT_INTERFACE_REQUEST_SIZE(5));
        urb->UrbHeader.Length = GET_SELECT_INTERFACE_REQUEST_SIZE(5);
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        urb->UrbSelectInterface.ConfigurationHandle = configurationHandle_;
        std::memcpy(&urb->UrbSelectInterface.Interface, &interface_, GET_USBD_INTERFACE_SIZE(5));
        urb->UrbSelectInterface.Interface.AlternateSetting = alternate;
        NTSTATUS status = SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
        if (NT_SUCCESS(status))
            std::memcpy(&interface_, &urb->UrbSelectInterface.Interface, GET_USBD_INTERFACE_SIZE(5));
        ExFreePool(urb);
        return status;
    }

    // Creates a packet with StackSize + 1 locations, a zeroed URB of urbSize bytes with its header
    // length set, and a zeroed buffer; the record joins records_ so TearDown frees it.
    TransferRecord* NewRecord(USHORT urbSize, ULONG bufferSize)
    {
        auto* record = new TransferRecord;
        record->irp = IoAllocateIrp(static_cast<CHAR>(pdo_->StackSize + 1), FALSE);
        record->urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, urbSize));
        std::memset(record->urb, 0, urbSize);
        record->urb->UrbHeader.Length = urbSize;
        record->buffer.assign(bufferSize, 0);
        KeInitializeEvent(&record->done, SynchronizationEvent, FALSE);
        records_.push_back(record);
        return record;
    }

    // Sets the next stack location for an internal URB submission and the completion routine for
    // success, error and cancel, then calls the pdo. Each resubmission goes through here again.
    NTSTATUS Submit(TransferRecord* record)
    {
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(record->irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = record->urb;
        IoSetCompletionRoutine(record->irp, RecordCompletion, record, TRUE, TRUE, TRUE);
        return IofCallDriver(pdo_, record->irp);
    }

    // Waits up to 2 s for one completion and returns false on time-out.
    bool WaitFor(TransferRecord* record)
    {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -20000000;
        return KeWaitForSingleObject(&record->done, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
    }

    // A bulk read of length bytes on pipe 1, the bulk IN endpoint; USBD_SHORT_TRANSFER_OK lets the
    // device return fewer bytes than asked, as in the 100-of-4096 case.
    TransferRecord* BulkIn(ULONG length)
    {
        TransferRecord* record = NewRecord(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), length);
        auto& bulk = record->urb->UrbBulkOrInterruptTransfer;
        bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        bulk.PipeHandle = interface_.Pipes[1].PipeHandle;
        bulk.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        bulk.TransferBuffer = record->buffer.data();
        bulk.TransferBufferLength = length;
        return record;
    }

    long poolBefore_ = 0;
    FakeUsbDevice device_;
    std::unique_ptr<kernel::UsbBus> bus_;
    DEVICE_OBJECT* pdo_ = nullptr;
    USB_CONFIGURATION_DESCRIPTOR* configuration_ = nullptr;
    USBD_CONFIGURATION_HANDLE configurationHandle_ = nullptr;
    // The interface record as the driver keeps it: a pool-style block reached by pointer.
    std::vector<UCHAR> interfaceBytes_ = std::vector<UCHAR>(GET_USBD_INTERFACE_SIZE(5));
    // A reference into interfaceBytes_, which is declared first so it is constructed before this
    // member binds to its data.
    USBD_INTERFACE_INFORMATION& interface_ = *reinterpret_cast<USBD_INTERFACE_INFORMATION*>(interfaceBytes_.data());
    std::vector<TransferRecord*> records_;
};

// After configuration the pipes follow endpoint order, each with a handle. Alternate 2 raises the
// iso pipe to 512; a refused alternate 1 fails and leaves 512. Both attempts appear in the
// device's selections, the first being interface 0, alternate 2.
TEST_F(UsbBusTest, SelectingTheConfigurationAndAnAlternateFillsThePipes)
{
    Configure();
    EXPECT_EQ(interface_.Pipes[0].EndpointAddress, kIsoIn);
    EXPECT_EQ(interface_.Pipes[0].PipeType, UsbdPipeTypeIsochronous);
    EXPECT_EQ(interface_.Pipes[0].MaximumPacketSize, 0);
    EXPECT_EQ(interface_.Pipes[1].PipeType, UsbdPipeTypeBulk);
    EXPECT_EQ(interface_.Pipes[2].PipeType, UsbdPipeTypeInterrupt);
    for (int i = 0; i < 5; ++i) EXPECT_NE(interface_.Pipes[i].PipeHandle, nullptr);

    ASSERT_EQ(SelectAlternate(2), STATUS_SUCCESS);
    EXPECT_EQ(interface_.Pipes[0].MaximumPacketSize, 512);
    device_.RefuseAlternate(1);
    EXPECT_EQ(SelectAlternate(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(interface_.Pipes[0].MaximumPacketSize, 512);  // the refused setting changed nothing
    auto selections = device_.InterfaceSelections();
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[0], (std::pair<std::uint8_t, std::uint8_t>{0, 2}));

    // A zeroed select-configuration URB carries no configuration descriptor, which unconfigures
    // the device to configuration 0.
    URB unconfigure{};
    unconfigure.UrbHeader.Length = sizeof(_URB_SELECT_CONFIGURATION);
    unconfigure.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    EXPECT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, &unconfigure), STATUS_SUCCESS);
    EXPECT_EQ(device_.Configuration(), 0);
}

// Writes two bytes with vendor request 0x08 at value 0x40, reads them back with request 0x00, then
// checks the setup packets the device received.
TEST_F(UsbBusTest, VendorInterfaceRequestsWriteAndReadRegisters)
{
    Configure();
    UCHAR written[2] = {0x12, 0x34};
    URB urb{};
    auto& vendor = urb.UrbControlVendorClassRequest;
    vendor.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    vendor.Hdr.Function = URB_FUNCTION_VENDOR_INTERFACE;
    vendor.Request = 0x08;
    vendor.Value = 0x40;
    vendor.TransferFlags = 0;
    vendor.TransferBuffer = written;
    vendor.TransferBufferLength = 2;
    ASSERT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_SUCCESS);

    UCHAR read[2] = {};
    vendor.Request = 0x00;
    vendor.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    vendor.TransferBuffer = read;
    vendor.TransferBufferLength = 2;
    ASSERT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, &urb), STATUS_SUCCESS);
    EXPECT_EQ(read[0], 0x12);
    EXPECT_EQ(read[1], 0x34);

    auto controls = device_.Controls();
    ASSERT_GE(controls.size(), 2u);
    // The last two control transfers are the write and then the read.
    const auto& write = controls[controls.size() - 2].setup;
    const auto& readSetup = controls.back().setup;
    // 0x41 and 0xC1 differ only in bit 7, the direction bit, which follows
    // USBD_TRANSFER_DIRECTION_IN in TransferFlags.
    EXPECT_EQ(write.bmRequestType, 0x41);
    EXPECT_EQ(write.bRequest, 0x08);
    EXPECT_EQ(write.wValue, 0x40);
    EXPECT_EQ(write.wLength, 2);
    EXPECT_EQ(readSetup.bmRequestType, 0xC1);
}

// Four 512-byte packets on the iso pipe at alternate 2, sent twice on one record. The device
// answers 10, 0, 512 and 7 bytes and fails the last packet. The URB then shows those lengths, that
// packet's error, an ErrorCount of one, and overall success at DISPATCH_LEVEL.
TEST_F(UsbBusTest, IsochronousTransferReturnsPerPacketLengthsAndStatusAtDispatchLevel)
{
    Configure();
    ASSERT_EQ(SelectAlternate(2), STATUS_SUCCESS);
    constexpr ULONG kPackets = 4, kPacketSize = 512;
    TransferRecord* record = NewRecord(GET_ISO_URB_SIZE(kPackets), kPackets * kPacketSize);
    auto& iso = record->urb->UrbIsochronousTransfer;
    for (int round = 0; round < 2; ++round) {
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = interface_.Pipes[0].PipeHandle;
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP;
        iso.TransferBuffer = record->buffer.data();
        iso.TransferBufferLength = kPackets * kPacketSize;
        iso.NumberOfPackets = kPackets;
        // Offsets 0, 512, 1024 and 1536 place packet i at i * 512; length and status start at 0
        // and are filled on completion.
        for (ULONG i = 0; i < kPackets; ++i) iso.IsoPacket[i] = {i * kPacketSize, 0, 0};
        ASSERT_EQ(Submit(record), STATUS_PENDING);

        std::vector<std::uint32_t> seenLengths;
        ASSERT_TRUE(device_.CompleteNext(kIsoIn, [&](kernel::UsbTransfer& transfer) {
            // Packet 3 delivers 7 bytes but is marked as an error.
            const std::uint32_t sent[kPackets] = {10, 0, 512, 7};
            for (ULONG i = 0; i < kPackets; ++i) {
                seenLengths.push_back(transfer.packets[i].length);
                transfer.packets[i].actualLength = sent[i];
                transfer.packets[i].result = i == 3 ? kernel::UsbResult::Error : kernel::UsbResult::Ok;
                // Each packet's data is filled with 0xA0 + i, so byte 511 of packet 2, at offset
                // 1535, must read 0xA2.
                std::memset(transfer.buffer + transfer.packets[i].offset, 0xA0 + i, sent[i]);
            }
        }));
        ASSERT_TRUE(WaitFor(record));
        EXPECT_EQ(seenLengths, (std::vector<std::uint32_t>(kPackets, kPacketSize)));
        EXPECT_EQ(record->completions, round + 1);
        EXPECT_EQ(record->level, DISPATCH_LEVEL);
        // One failed packet does not fail the transfer; the failure shows only in that packet's
        // status and in ErrorCount.
        EXPECT_EQ(record->status, STATUS_SUCCESS);
        EXPECT_EQ(iso.IsoPacket[0].Length, 10u);
        EXPECT_EQ(iso.IsoPacket[1].Length, 0u);
        EXPECT_EQ(iso.IsoPacket[2].Length, 512u);
        EXPECT_EQ(iso.IsoPacket[3].Status, USBD_STATUS_DEV_NOT_RESPONDING);
        EXPECT_EQ(iso.ErrorCount, 1u);
        EXPECT_EQ(record->buffer[2 * kPacketSize + 511], 0xA2);
    }
}

// Each malformed URB is refused with STATUS_UNSUCCESSFUL inside the call, and nothing reaches the
// device's iso queue. The cases are 8 packets in a URB sized for 2, an offset of 2048 past a
// 1024-byte buffer, an iso transfer on a bulk pipe, and a handle the bus never issued.
TEST_F(UsbBusTest, MalformedIsochronousUrbIsRefusedBeforeTheDevice)
{
    Configure();
    TransferRecord* record = NewRecord(GET_ISO_URB_SIZE(2), 1024);
    auto& iso = record->urb->UrbIsochronousTransfer;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = interface_.Pipes[0].PipeHandle;
    iso.TransferBuffer = record->buffer.data();
    iso.TransferBufferLength = 1024;
    iso.NumberOfPackets = 8;  // more than the URB has room for
    EXPECT_EQ(Submit(record), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(iso.Hdr.Status, USBD_STATUS_INVALID_PARAMETER);
    iso.NumberOfPackets = 2;
    iso.IsoPacket[0].Offset = 0;
    iso.IsoPacket[1].Offset = 2048;  // beyond the buffer
    EXPECT_EQ(Submit(record), STATUS_UNSUCCESSFUL);
    iso.IsoPacket[1].Offset = 512;
    iso.PipeHandle = interface_.Pipes[1].PipeHandle;  // a bulk pipe
    EXPECT_EQ(Submit(record), STATUS_UNSUCCESSFUL);
    iso.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(0x1234);
    EXPECT_EQ(Submit(record), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(iso.Hdr.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_EQ(device_.PendingOn(kIsoIn), 0);
}

TEST_F(UsbBusTest, BulkTransferAbortAndCancel)
{
    Configure();
    TransferRecord* record = BulkIn(4096);
    ASSERT_EQ(Submit(record), STATUS_PENDING);
    ASSERT_TRUE(device_.CompleteNext(kBulkIn, [](kernel::UsbTransfer& transfer) {
        std::memset(transfer.buffer, 0x5A, 100);
        transfer.actualLength = 100;
    }));
    ASSERT_TRUE(WaitFor(record));
    // The bus rewrites TransferBufferLength to the 100 bytes delivered, which is why it is set
    // back to 4096 before the next submission.
    EXPECT_EQ(record->urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 100u);
    EXPECT_EQ(record->buffer[99], 0x5A);

    // Abort pipe: the pending transfer comes back cancelled.
    record->urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 4096;
    ASSERT_EQ(Submit(record), STATUS_PENDING);
    URB abort{};
    abort.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    abort.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    abort.UrbPipeRequest.PipeHandle = interface_.Pipes[1].PipeHandle;
    // The abort itself succeeds, and the pending read then completes cancelled with
    // USBD_STATUS_CANCELED in its URB.
    EXPECT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, &abort), STATUS_SUCCESS);
    ASSERT_TRUE(WaitFor(record));
    EXPECT_EQ(record->status, STATUS_CANCELLED);
    EXPECT_EQ(record->urb->UrbHeader.Status, USBD_STATUS_CANCELED);

    // Reset pipe reaches the device.
    abort.UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
    // Reuses the abort URB with only the function changed; the device counts one reset on the bulk
    // IN endpoint.
    EXPECT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_SUBMIT_URB, &abort), STATUS_SUCCESS);
    EXPECT_EQ(device_.Resets(kBulkIn), 1);

    // IoCancelIrp on a pending packet.
    ASSERT_EQ(Submit(record), STATUS_PENDING);
    // TRUE because the pending packet has a cancel routine; after completion, the bus holds no
    // pending transfers.
    EXPECT_TRUE(IoCancelIrp(record->irp));
    ASSERT_TRUE(WaitFor(record));
    EXPECT_EQ(record->status, STATUS_CANCELLED);
    EXPECT_EQ(bus_->PendingTransfers(), 0);
}

// The port starts enabled and connected, and enable and reset both succeed. Unplugging completes
// the pending read with STATUS_DEVICE_NOT_CONNECTED and clears the connected bit; later
// submissions and resets fail the same way.
TEST_F(UsbBusTest, PortRequestsAndUnplug)
{
    Configure();
    ULONG port = 0;
    ASSERT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port), STATUS_SUCCESS);
    EXPECT_EQ(port, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
    EXPECT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_ENABLE_PORT, nullptr), STATUS_SUCCESS);
    // A reset keeps the configuration the driver selected.
    EXPECT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_RESET_PORT, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(device_.Configuration(), 1);

    TransferRecord* record = BulkIn(64);
    ASSERT_EQ(Submit(record), STATUS_PENDING);
    device_.Unplug();
    ASSERT_TRUE(WaitFor(record));
    EXPECT_EQ(record->status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(record->urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);

    port = 0;
    ASSERT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port), STATUS_SUCCESS);
    EXPECT_EQ(port & USBD_PORT_CONNECTED, 0u);
    // Refused at once: completed inside the call, not pending.
    EXPECT_EQ(Submit(record), STATUS_DEVICE_NOT_CONNECTED);
    // Two completions: the unplugged read and the refused resubmission, since the completion
    // routine runs even when the bus completes inside the call.
    EXPECT_EQ(record->completions, 2);
    EXPECT_EQ(SendInternal(pdo_, IOCTL_INTERNAL_USB_RESET_PORT, nullptr), STATUS_DEVICE_NOT_CONNECTED);
}

// Destroying the bus completes the pending read as cancelled before reset returns, so no wait is
// needed and TearDown can free the record.
TEST_F(UsbBusTest, TeardownWithATransferInFlightAbortsIt)
{
    Configure();
    TransferRecord* record = BulkIn(64);
    ASSERT_EQ(Submit(record), STATUS_PENDING);
    bus_.reset();
    EXPECT_EQ(record->completions, 1);
    EXPECT_EQ(record->status, STATUS_CANCELLED);
}

TEST(UsbdParse, MalformedDescriptorsEndTheSearch)
{
    // A configuration whose second descriptor claims zero length, and one running past the end.
    std::vector<UCHAR> bytes = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    // wTotalLength, at bytes[2], is set to the vector's 18 bytes.
    bytes[2] = static_cast<UCHAR>(bytes.size());
    auto* config = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
    // A zero-length descriptor ends the search with null instead of looping on the same position.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, -1, -1), nullptr);
    // With 40, the descriptor starting at offset 9 would end at 49, past the 18 declared bytes, so
    // the search also yields null.
    bytes[9] = 40;
    EXPECT_EQ(USBD_ParseDescriptors(config, config->wTotalLength, config, USB_INTERFACE_DESCRIPTOR_TYPE), nullptr);
    // With 9 the descriptor fits and interface 0, alternate 0 is found, while alternate 1 does not
    // exist.
    bytes[9] = 9;
    EXPECT_NE(USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1), nullptr);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, config, 0, 1, -1, -1, -1), nullptr);
}

// USBD_ParseDescriptors searches from its start pointer. Starting just past the first endpoint
// finds the second, and starting past the second finds none.
TEST(UsbdParse, EndpointSearchStartsAtThePositionGiven)
{
    auto bytes = ConfigurationBuilder(1).Interface(0, 0, 2).Endpoint(0x81, 1, 8).Endpoint(0x82, 2, 64).Finish();
    auto* config = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
    auto* first = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(
        USBD_ParseDescriptors(config, config->wTotalLength, config, USB_ENDPOINT_DESCRIPTOR_TYPE));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bEndpointAddress, 0x81);
    auto* second = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(USBD_ParseDescriptors(
        config, config->wTotalLength, reinterpret_cast<UCHAR*>(first) + first->bLength, USB_ENDPOINT_DESCRIPTOR_TYPE));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bEndpointAddress, 0x82);
    EXPECT_EQ(USHORT{second->wMaxPacketSize}, 64);  // packed field: compare a copy
    EXPECT_EQ(USBD_ParseDescriptors(config, config->wTotalLength, reinterpret_cast<UCHAR*>(second) + second->bLength,
                                    USB_ENDPOINT_DESCRIPTOR_TYPE),
              nullptr);
}

}  // namespace
