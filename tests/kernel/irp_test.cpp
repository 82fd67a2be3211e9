// Request packets through two drivers: completion routines, reuse, built device controls,
// cancellation, the device namespace and replaceable dispatch tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/dispatch_thread.h"
#include "kernel/io.h"
#include "kernel/irql.h"
#include "kernel/pool.h"

namespace {

// Sends request packets through a small lower driver whose device control entry reverses the input
// buffer in place. It can do this inside the call, later at dispatch level, or after holding the
// packet until it is cancelled. The fixture creates that driver and one device for each test.
// Teardown waits for queued dispatch-level work, then checks that the pool's outstanding count is
// back to its start. Other tests cover one packet reused under a completion routine that keeps it,
// cancellation, named devices and links with reference counting, and swapping a driver's dispatch
// entry.
constexpr ULONG kEchoCode = 0x220010;

// The lower driver: answers a device control by echoing the input reversed, at once or later
// at dispatch level; can hold packets for cancellation.
struct LowerDriver {
    // Set by each test before sending. Immediate completes inside dispatch, Pending queues the
    // completion to the dispatch thread and returns STATUS_PENDING, and HoldForCancel parks the
    // packet until its cancel routine runs.
    enum class Mode { Immediate, Pending, HoldForCancel } mode = Mode::Immediate;
    // The parked packet in HoldForCancel mode; CancelHeld clears it, and SetUp resets it with the
    // rest of the struct.
    IRP* held = nullptr;
};
// Global because the dispatch and cancel routines receive no context pointer; SetUp resets it so
// one test's mode does not carry into the next.
LowerDriver g_lower;

// Reverses the first InputBufferLength bytes of the system buffer by swapping from both ends
// toward the middle, so for n = 4 the bytes 1,2,3,4 become 4,3,2,1, and with an odd n the middle
// byte stays put. It reports n as Information and completes the packet, which runs any completion
// routine set above.
void CompleteEcho(IRP* irp)
{
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    ULONG n = location->Parameters.DeviceIoControl.InputBufferLength;
    for (ULONG i = 0; i < n / 2; ++i) std::swap(buffer[i], buffer[n - 1 - i]);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = n;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// Cancel routine for HoldForCancel: forgets the parked packet and completes it with
// STATUS_CANCELLED and no data, so the completion routine sees the cancelled status.
void CancelHeld(DEVICE_OBJECT*, IRP* irp)
{
    g_lower.held = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// Registered for both device control and internal device control; the control code is never read,
// so any code is echoed.
NTSTATUS LowerDeviceControl(DEVICE_OBJECT*, IRP* irp)
{
    switch (g_lower.mode) {
    case LowerDriver::Mode::Immediate: CompleteEcho(irp); return STATUS_SUCCESS;
    case LowerDriver::Mode::Pending:
        // The packet is marked pending before its completion is queued, because the queued
        // completion may run before this function has returned STATUS_PENDING.
        IoMarkIrpPending(irp);
        kernel::RunAtDispatchLevel([irp] { CompleteEcho(irp); });
        return STATUS_PENDING;
    case LowerDriver::Mode::HoldForCancel:
        IoMarkIrpPending(irp);
        g_lower.held = irp;
        // Without a cancel routine, the cancel test's IoCancelIrp would have nothing to run and
        // the packet would stay pending.
        IoSetCancelRoutine(irp, CancelHeld);
        return STATUS_PENDING;
    }
    // Reached only if mode holds a value outside the three enumerators.
    return STATUS_UNSUCCESSFUL;
}

// Fixture giving each test a fresh g_lower, a driver_ with the lower driver's two dispatch
// entries, one device_, and a pool balance check at the end.
class IrpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Snapshot taken before anything is created, so TearDown can check that each test released
        // everything it allocated.
        poolBefore_ = kernel::PoolOutstandingAllocations();
        g_lower = {};
        driver_ = kernel::IoCreateDriverObject("lower");
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = LowerDeviceControl;
        driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = LowerDeviceControl;
        // A fatal assertion in SetUp stops gtest from running the test body when device creation
        // fails.
        ASSERT_EQ(IoCreateDevice(driver_, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // Waits for completions still queued on the dispatch thread in Pending mode, so none runs
        // after the device is deleted or after the pool count is checked.
        kernel::WaitForDispatchIdle();
        IoDeleteDevice(device_);
        kernel::IoDeleteDriverObject(driver_);
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), poolBefore_);
    }

    // Builds a device control packet with 4-byte input and output buffers and sends it. When the
    // call returns STATUS_PENDING, waits up to 2 s (-20000000 in 100 ns units, negative meaning
    // relative) for the event set on completion. Returns the call's result; the final status
    // arrives in the caller's status block.
    NTSTATUS Echo(UCHAR (&in)[4], UCHAR (&out)[4], IO_STATUS_BLOCK& status)
    {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        // FALSE asks for an ordinary, not internal, device control. The first test expects out to
        // hold the reversed bytes, so the output buffer receives the system buffer's contents when
        // the packet completes.
        IRP* irp = IoBuildDeviceIoControlRequest(kEchoCode, device_, in, 4, out, 4, FALSE, &done, &status);
        EXPECT_NE(irp, nullptr);
        NTSTATUS result = IofCallDriver(device_, irp);
        if (result == STATUS_PENDING) {
            LARGE_INTEGER timeout;
            timeout.QuadPart = -20000000;
            EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
        }
        return result;
    }

    long poolBefore_ = 0;
    DRIVER_OBJECT* driver_ = nullptr;
    DEVICE_OBJECT* device_ = nullptr;
};

// Runs the same echo through both completion paths and checks the same final status, length and
// reversed bytes for each.
TEST_F(IrpTest, BuiltDeviceControlCompletesAtOnceOrPending)
{
    for (auto mode : {LowerDriver::Mode::Immediate, LowerDriver::Mode::Pending}) {
        g_lower.mode = mode;
        UCHAR in[4] = {1, 2, 3, 4};
        UCHAR out[4] = {};
        // Starting the block at STATUS_UNSUCCESSFUL and 99 proves that completion overwrote both
        // fields.
        IO_STATUS_BLOCK status{STATUS_UNSUCCESSFUL, 99};
        NTSTATUS result = Echo(in, out, status);
        // Only the immediate path returns the final status from the call; the pending path returns
        // STATUS_PENDING even though the packet ends in success.
        EXPECT_EQ(result, mode == LowerDriver::Mode::Immediate ? STATUS_SUCCESS : STATUS_PENDING);
        EXPECT_EQ(status.Status, STATUS_SUCCESS);
        EXPECT_EQ(status.Information, 4u);
        EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
    }
}

// Context shared by the test and ReuseCompletion: how many completions ran, at what IRQL and with
// what status, plus the event that wakes the test.
struct Reuse {
    int completions = 0;
    KIRQL level = PASSIVE_LEVEL;
    NTSTATUS lastStatus = STATUS_PENDING;
    KEVENT done;
};

// Records each completion and returns STATUS_MORE_PROCESSING_REQUIRED, which stops completion
// processing. The packet is then neither freed by the I/O manager nor finished, so the test can
// resend or free it.
NTSTATUS ReuseCompletion(DEVICE_OBJECT*, IRP* irp, PVOID context)
{
    auto* reuse = static_cast<Reuse*>(context);
    reuse->completions += 1;
    reuse->level = KeGetCurrentIrql();
    reuse->lastStatus = irp->IoStatus.Status;
    KeSetEvent(&reuse->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;  // the packet stays ours
}

TEST_F(IrpTest, MoreProcessingRequiredHandsThePacketBackForReuse)
{
    g_lower.mode = LowerDriver::Mode::Pending;
    Reuse reuse;
    // A synchronization event resets itself when a wait is satisfied, so the same event serves one
    // wait per round without being cleared.
    KeInitializeEvent(&reuse.done, SynchronizationEvent, FALSE);
    // StackSize + 1 locations; after each completion CurrentLocation is expected back at
    // StackCount + 1, where the allocator put it.
    IRP* irp = IoAllocateIrp(static_cast<CHAR>(device_->StackSize + 1), FALSE);
    ASSERT_NE(irp, nullptr);
    UCHAR buffer[2];
    // Each round sets the next stack location and the completion routine again before sending the
    // same packet.
    for (int round = 1; round <= 3; ++round) {
        buffer[0] = 1;
        // buffer[1] carries the round number, and the two-byte reversal moves it into buffer[0];
        // in round 2 the bytes 1,2 become 2,1, hence buffer[0] == 2.
        buffer[1] = static_cast<UCHAR>(round);
        irp->AssociatedIrp.SystemBuffer = buffer;
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.InputBufferLength = 2;
        // The three TRUE values run the routine on success, on error and on cancel.
        IoSetCompletionRoutine(irp, ReuseCompletion, &reuse, TRUE, TRUE, TRUE);
        EXPECT_EQ(IofCallDriver(device_, irp), STATUS_PENDING);
        LARGE_INTEGER timeout;
        timeout.QuadPart = -20000000;
        ASSERT_EQ(KeWaitForSingleObject(&reuse.done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
        EXPECT_EQ(reuse.completions, round);
        EXPECT_EQ(buffer[0], round);
        // In Pending mode the dispatch thread completes the packet, so the routine runs at
        // DISPATCH_LEVEL.
        EXPECT_EQ(reuse.level, DISPATCH_LEVEL);
        EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);  // back where the allocator started
    }
    // Lets the dispatch thread finish any work item that still refers to the packet before it is
    // freed.
    kernel::WaitForDispatchIdle();
    IoFreeIrp(irp);
}

// HoldForCancel parks the packet, and IoCancelIrp runs CancelHeld within the call, so the
// completion count and status are already updated when it returns.
TEST_F(IrpTest, CancelRunsTheCancelRoutineOnce)
{
    g_lower.mode = LowerDriver::Mode::HoldForCancel;
    Reuse reuse;
    KeInitializeEvent(&reuse.done, NotificationEvent, FALSE);
    IRP* irp = IoAllocateIrp(static_cast<CHAR>(device_->StackSize + 1), FALSE);
    ASSERT_NE(irp, nullptr);
    UCHAR buffer[2] = {};
    irp->AssociatedIrp.SystemBuffer = buffer;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, ReuseCompletion, &reuse, TRUE, TRUE, TRUE);
    EXPECT_EQ(IofCallDriver(device_, irp), STATUS_PENDING);
    EXPECT_EQ(reuse.completions, 0);
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(reuse.completions, 1);
    EXPECT_EQ(reuse.lastStatus, STATUS_CANCELLED);
    // The cancel routine was used up by the first cancel, so a second IoCancelIrp returns FALSE
    // and cancellation happens only once.
    EXPECT_FALSE(IoCancelIrp(irp));
    // Freed by the test because ReuseCompletion returned STATUS_MORE_PROCESSING_REQUIRED and the
    // packet still belongs to it.
    IoFreeIrp(irp);
}

// A named device starts with DO_DEVICE_INITIALIZING set and a zeroed extension. A second device or
// link with a name already taken fails with STATUS_OBJECT_NAME_COLLISION. The link and the device
// name both resolve to the device, and deleting the device removes it from its driver and from the
// namespace.
TEST(DeviceNamespace, NamesLinksAndCollisions)
{
    long before = kernel::PoolOutstandingAllocations();
    DRIVER_OBJECT* driver = kernel::IoCreateDriverObject("still");
    DEVICE_OBJECT* device = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 32, "\\Device\\Probe", FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    EXPECT_TRUE(device->Flags & DO_DEVICE_INITIALIZING);
    auto* words = static_cast<ULONG*>(device->DeviceExtension);
    // Eight 4-byte words cover the whole 32-byte extension requested.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(words[i], 0u);
    DEVICE_OBJECT* second = nullptr;
    EXPECT_EQ(IoCreateDevice(driver, 0, "\\Device\\Probe", FILE_DEVICE_UNKNOWN, 0, FALSE, &second),
              STATUS_OBJECT_NAME_COLLISION);
    // The output pointer is left null when creation fails.
    EXPECT_EQ(second, nullptr);

    EXPECT_EQ(IoCreateSymbolicLink("\\DosDevices\\Probe", "\\Device\\Probe"), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink("\\DosDevices\\Probe", "\\Device\\Probe"), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(kernel::IoLookupDevice("\\DosDevices\\Probe"), device);
    EXPECT_EQ(kernel::IoLookupDevice("\\Device\\Probe"), device);
    EXPECT_EQ(IoDeleteSymbolicLink("\\DosDevices\\Probe"), STATUS_SUCCESS);
    // Deleting a link that is already gone reports STATUS_OBJECT_NAME_NOT_FOUND rather than
    // succeeding.
    EXPECT_EQ(IoDeleteSymbolicLink("\\DosDevices\\Probe"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(kernel::IoLookupDevice("\\DosDevices\\Probe"), nullptr);
    EXPECT_EQ(driver->DeviceObject, device);
    IoDeleteDevice(device);
    EXPECT_EQ(driver->DeviceObject, nullptr);
    EXPECT_EQ(kernel::IoLookupDevice("\\Device\\Probe"), nullptr);
    kernel::IoDeleteDriverObject(driver);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before);
}

// Referenced devices survive IoDeleteDevice: the device leaves the namespace and its driver at
// once, but one pool block stays until the last of two references is dropped. The observer counts
// namespace changes.
TEST(DeviceNamespace, AReferencedDeviceOutlivesItsDeleteAndTheChangesAreObserved)
{
    const long before = kernel::PoolOutstandingAllocations();
    int changes = 0;
    // Only one observer may be set at a time; the second call is refused while this one is
    // installed.
    ASSERT_TRUE(kernel::IoSetNamespaceObserver([&] { ++changes; }));
    EXPECT_FALSE(kernel::IoSetNamespaceObserver([] {})) << "one observer at a time";
    DRIVER_OBJECT* driver = kernel::IoCreateDriverObject("still");
    DEVICE_OBJECT* device = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 16, "\\Device\\Held", FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateSymbolicLink("\\DosDevices\\Held", "\\Device\\Held"), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateSymbolicLink("\\GLOBAL??\\Other", "\\Device\\Held"), STATUS_SUCCESS);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(kernel::IoListSymbolicLinks("\\DosDevices\\"), std::vector<std::string>{"\\DosDevices\\Held"});
    EXPECT_EQ(kernel::IoReferenceDevice("\\DosDevices\\Missing"), nullptr);
    DEVICE_OBJECT* held = kernel::IoReferenceDevice("\\DosDevices\\Held");
    // Two references, one by link and one by device name; each needs its own IoDereferenceDevice.
    DEVICE_OBJECT* again = kernel::IoReferenceDevice("\\Device\\Held");
    ASSERT_EQ(held, device);
    ASSERT_EQ(again, device);
    EXPECT_FALSE(kernel::IoDeviceDeletePending(held));

    EXPECT_EQ(IoDeleteSymbolicLink("\\DosDevices\\Held"), STATUS_SUCCESS);
    EXPECT_EQ(IoDeleteSymbolicLink("\\GLOBAL??\\Other"), STATUS_SUCCESS);
    IoDeleteDevice(device);
    // 2 link creations + 2 link deletions + 1 device deletion = 5 changes.
    EXPECT_EQ(changes, 5);
    EXPECT_TRUE(kernel::IoDeviceDeletePending(held));
    EXPECT_EQ(kernel::IoLookupDevice("\\Device\\Held"), nullptr) << "gone from the namespace at once";
    EXPECT_EQ(driver->DeviceObject, nullptr);
    const long whileHeld = kernel::PoolOutstandingAllocations();
    EXPECT_EQ(whileHeld - before, 1) << "the object's memory stays while referenced";
    EXPECT_EQ(static_cast<ULONG*>(held->DeviceExtension)[0], 0u);
    // Dropping one of the two references frees nothing, so the count stays at whileHeld.
    kernel::IoDereferenceDevice(held);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), whileHeld);
    kernel::IoDereferenceDevice(again);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before) << "the last reference frees it";
    // An empty function clears the observer, which captured the local changes by reference, so
    // later tests are not counted.
    EXPECT_TRUE(kernel::IoSetNamespaceObserver({}));
    kernel::IoDeleteDriverObject(driver);
}

// Counts calls to HookedCreate.
int g_hookedCalls = 0;
// Replacement create entry that completes the packet itself with success.
NTSTATUS HookedCreate(DEVICE_OBJECT*, IRP* irp)
{
    ++g_hookedCalls;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Sends a create request before, during and after replacing IRP_MJ_CREATE. The default entry
// refuses with STATUS_INVALID_DEVICE_REQUEST, and restoring the saved pointer brings that refusal
// back, so the hook runs once.
TEST(DriverObject, DispatchTableCanBeReplacedAndRestored)
{
    DRIVER_OBJECT* driver = kernel::IoCreateDriverObject("hooked");
    DEVICE_OBJECT* device = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    auto send = [&] {
        IO_STATUS_BLOCK status{};
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        // Built as a device control with code 0 and no buffers, then turned into IRP_MJ_CREATE by
        // editing the next stack location before the call.
        IRP* irp = IoBuildDeviceIoControlRequest(0, device, nullptr, 0, nullptr, 0, FALSE, &done, &status);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_CREATE;
        return IofCallDriver(device, irp);
    };
    // Saved before any change so that the original entry can be put back exactly.
    PDRIVER_DISPATCH saved = driver->MajorFunction[IRP_MJ_CREATE];
    EXPECT_EQ(send(), STATUS_INVALID_DEVICE_REQUEST);
    driver->MajorFunction[IRP_MJ_CREATE] = HookedCreate;
    EXPECT_EQ(send(), STATUS_SUCCESS);
    driver->MajorFunction[IRP_MJ_CREATE] = saved;
    EXPECT_EQ(send(), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(g_hookedCalls, 1);
    IoDeleteDevice(device);
    kernel::IoDeleteDriverObject(driver);
}

}  // namespace
