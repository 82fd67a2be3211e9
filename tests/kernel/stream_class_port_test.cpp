// The stream-class port with a small minidriver: registration, adapter and stream requests
// completed through the notifications, cancel, time-out, stray and double completions.
#include "kernel/stream_class_port.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "kernel/dispatch_thread.h"
#include "kernel/irql.h"
#include "kernel/pool.h"
#include "kernel/time.h"

namespace {

using namespace std::chrono_literals;

// Tests the stream-class port with a minidriver whose adapter entry completes each request inside
// the call through the device notification. Its data entry instead parks requests in a locked
// queue. The test thread, the cancel entry or the time-out entry later removes a parked request
// and completes it through the stream notification. The minidriver's state is reached through
// g_minidriver, which the fixture points at its own member for each test. SetUp registers the
// adapter, finds the port for the driver and adds a device on a bus driver's device; TearDown
// removes the port and checks the pool count.
constexpr ULONG kRequestExtensionSize = 28;

// The minidriver: completes adapter requests at once, holds data requests for the test.
struct Minidriver {
    // Guards held, since data requests are parked by the port's calls and taken out by the test's
    // thread, the cancel entry and the time-out entry.
    std::mutex mutex;
    std::deque<HW_STREAM_REQUEST_BLOCK*> held;
    // Last request passed to the cancel entry, recorded even if that request was no longer held.
    HW_STREAM_REQUEST_BLOCK* cancelled = nullptr;
    // Last request passed to the time-out entry, and below it the IRQL that entry ran at.
    HW_STREAM_REQUEST_BLOCK* timedOut = nullptr;
    KIRQL timeoutLevel = PASSIVE_LEVEL;
    // Stays true only if every adapter request arrived with all kRequestExtensionSize extension
    // bytes zero.
    bool extensionWasZero = true;
};
Minidriver* g_minidriver = nullptr;

// Sets both time-out counters to 2 and parks the request without completing it. The time-out test
// expects the port to count this down once per tick and call the time-out entry when it runs out.
void ReceiveData(HW_STREAM_REQUEST_BLOCK* srb)
{
    srb->TimeoutCounter = srb->TimeoutOriginal = 2;
    std::lock_guard lock(g_minidriver->mutex);
    g_minidriver->held.push_back(srb);
}

// Stream control requests complete inside the call with success through the stream notification.
void ReceiveControl(HW_STREAM_REQUEST_BLOCK* srb)
{
    srb->Status = STATUS_SUCCESS;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// Initialize reports a stream descriptor size of 120 and fails with STATUS_NO_SUCH_DEVICE when the
// config info has no physical device object. Open stream installs the stream's data and control
// entries, and any other command gets STATUS_NOT_IMPLEMENTED. Every case completes before
// returning.
void ReceiveAdapter(HW_STREAM_REQUEST_BLOCK* srb)
{
    auto* extension = static_cast<UCHAR*>(srb->SRBExtension);
    // The &= keeps false once any byte of any request's extension was nonzero.
    for (ULONG i = 0; i < kRequestExtensionSize; ++i) g_minidriver->extensionWasZero &= extension[i] == 0;
    switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE:
        srb->CommandData.ConfigInfo->StreamDescriptorSize = 120;
        srb->Status =
            srb->CommandData.ConfigInfo->PhysicalDeviceObject != nullptr ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
        break;
    case SRB_OPEN_STREAM:
        srb->StreamObject->ReceiveDataPacket = ReceiveData;
        srb->StreamObject->ReceiveControlPacket = ReceiveControl;
        srb->Status = STATUS_SUCCESS;
        break;
    default: srb->Status = STATUS_NOT_IMPLEMENTED;
    }
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

// Removes srb from the queue if present and reports whether it was. This makes only one of the
// test thread, cancel and time-out complete a given request.
bool TakeHeld(HW_STREAM_REQUEST_BLOCK* srb)
{
    std::lock_guard lock(g_minidriver->mutex);
    for (auto item = g_minidriver->held.begin(); item != g_minidriver->held.end(); ++item) {
        if (*item == srb) {
            g_minidriver->held.erase(item);
            return true;
        }
    }
    return false;
}

// Completes srb only if it was still parked, so the minidriver never completes an already finished
// request a second time.
void CancelOrTimeOut(HW_STREAM_REQUEST_BLOCK* srb, NTSTATUS status)
{
    if (!TakeHeld(srb)) return;
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

void Cancel(HW_STREAM_REQUEST_BLOCK* srb)
{
    g_minidriver->cancelled = srb;
    CancelOrTimeOut(srb, STATUS_CANCELLED);
}

void TimeOut(HW_STREAM_REQUEST_BLOCK* srb)
{
    g_minidriver->timedOut = srb;
    g_minidriver->timeoutLevel = KeGetCurrentIrql();
    CancelOrTimeOut(srb, STATUS_TIMEOUT);
}

// A valid registration record that tests alter one field at a time. With TurnOffSynchronization
// set, the minidriver does its own locking, which the mutex around held provides.
HW_INITIALIZATION_DATA InitData()
{
    HW_INITIALIZATION_DATA data{};
    data.HwInitializationDataSize = sizeof(data);
    data.HwReceivePacket = ReceiveAdapter;
    data.HwCancelPacket = Cancel;
    data.HwRequestTimeoutHandler = TimeOut;
    data.DeviceExtensionSize = 32;
    data.PerRequestExtensionSize = kRequestExtensionSize;
    data.TurnOffSynchronization = TRUE;
    return data;
}

class StreamClassPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set first so that any minidriver entry called during SetUp finds its state.
        g_minidriver = &minidriver_;
        poolBefore_ = kernel::PoolOutstandingAllocations();
        driver_ = kernel::IoCreateDriverObject("minidriver");
        busDriver_ = kernel::IoCreateDriverObject("bus");
        // The physical device object comes from a separate bus driver; the initialize case checks
        // that it reaches the config info.
        ASSERT_EQ(IoCreateDevice(busDriver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo_), STATUS_SUCCESS);
        HW_INITIALIZATION_DATA data = InitData();
        ASSERT_EQ(StreamClassRegisterAdapter(driver_, nullptr, &data), STATUS_SUCCESS);
        port_ = kernel::StreamClassPort::Of(driver_);
        ASSERT_NE(port_, nullptr);
        ASSERT_EQ(port_->AddDevice(pdo_), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        // Removal must detach the port from the driver so that Of returns null, and it runs before
        // the devices and drivers are deleted.
        kernel::StreamClassPort::Remove(driver_);
        EXPECT_EQ(kernel::StreamClassPort::Of(driver_), nullptr);
        IoDeleteDevice(pdo_);
        kernel::IoDeleteDriverObject(driver_);
        kernel::IoDeleteDriverObject(busDriver_);
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), poolBefore_);
        g_minidriver = nullptr;
    }

    // Opens stream 0 through an SRB_OPEN_STREAM request, which installs ReceiveData and
    // ReceiveControl on the stream object, and returns the stream once that request has completed.
    HW_STREAM_OBJECT* OpenStream()
    {
        HW_STREAM_OBJECT* stream = port_->NewStreamObject(0);
        auto open = port_->NewStreamRequest(stream, SRB_OPEN_STREAM);
        port_->Send(*open);
        EXPECT_TRUE(open->Wait(1s));
        EXPECT_EQ(open->srb.Status, STATUS_SUCCESS);
        return stream;
    }

    Minidriver minidriver_;
    long poolBefore_ = 0;
    DRIVER_OBJECT* driver_ = nullptr;
    DRIVER_OBJECT* busDriver_ = nullptr;
    DEVICE_OBJECT* pdo_ = nullptr;
    kernel::StreamClassPort* port_ = nullptr;
};

TEST(StreamClassRegistration, RefusesABadInitializationRecord)
{
    DRIVER_OBJECT* driver = kernel::IoCreateDriverObject("bad");
    HW_INITIALIZATION_DATA data = InitData();
    // A size of 60 in place of sizeof(data), and below it a missing receive entry, are each
    // refused with STATUS_INVALID_PARAMETER, and no port is attached.
    data.HwInitializationDataSize = 60;
    EXPECT_EQ(StreamClassRegisterAdapter(driver, nullptr, &data), STATUS_INVALID_PARAMETER);
    data = InitData();
    data.HwReceivePacket = nullptr;
    EXPECT_EQ(StreamClassRegisterAdapter(driver, nullptr, &data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kernel::StreamClassPort::Of(driver), nullptr);
    kernel::IoDeleteDriverObject(driver);
}

TEST_F(StreamClassPortTest, AdapterRequestComesBackThroughTheDeviceNotification)
{
    // Built device requests carry the port's device extension and a config info naming the pdo;
    // after completion the port holds the 120 that the minidriver wrote.
    auto request = port_->NewDeviceRequest(SRB_INITIALIZE_DEVICE);
    EXPECT_EQ(request->srb.HwDeviceExtension, port_->DeviceExtension());
    EXPECT_EQ(request->srb.CommandData.ConfigInfo->PhysicalDeviceObject, pdo_);
    port_->Send(*request);
    ASSERT_TRUE(request->Wait(1s));
    EXPECT_EQ(request->srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(request->Completions(), 1);
    // Completed through the device notification, so it does not count as a stream request.
    EXPECT_FALSE(request->CompletedAsStreamRequest());
    EXPECT_EQ(port_->ConfigInfo()->StreamDescriptorSize, 120u);
    EXPECT_TRUE(minidriver_.extensionWasZero);

    // Any command without a case in ReceiveAdapter comes back as STATUS_NOT_IMPLEMENTED.
    auto unknown = port_->NewDeviceRequest(SRB_PAGING_OUT_DRIVER);
    port_->Send(*unknown);
    ASSERT_TRUE(unknown->Wait(1s));
    EXPECT_EQ(unknown->srb.Status, STATUS_NOT_IMPLEMENTED);
}

TEST_F(StreamClassPortTest, DataRequestWaitsUntilTheMinidriverCompletesIt)
{
    HW_STREAM_OBJECT* stream = OpenStream();
    KSSTREAM_HEADER header{};
    auto read = port_->NewStreamRequest(stream, SRB_READ_DATA);
    read->srb.CommandData.DataBufferArray = &header;
    read->srb.NumberOfBuffers = 1;
    port_->Send(*read);
    // The parked read must still be incomplete after 30 ms; only the thread below completes it.
    EXPECT_FALSE(read->Wait(30ms));
    std::thread completer([&] {
        // An ASSERT inside the lambda returns only from the lambda, so the join below still runs.
        ASSERT_TRUE(TakeHeld(&read->srb));
        header.DataUsed = 7;
        read->srb.Status = STATUS_SUCCESS;
        StreamClassStreamNotification(StreamRequestComplete, stream, &read->srb);
    });
    EXPECT_TRUE(read->Wait(2s));
    completer.join();
    EXPECT_TRUE(read->CompletedAsStreamRequest());
    EXPECT_EQ(header.DataUsed, 7u);

    // Control requests go to ReceiveControl, which completes them inside the call.
    auto control = port_->NewStreamRequest(stream, SRB_SET_STREAM_STATE);
    control->srb.CommandData.StreamState = KSSTATE_RUN;
    port_->Send(*control);
    EXPECT_TRUE(control->Wait(1s));
}

TEST_F(StreamClassPortTest, CancelGoesToTheCancelEntry)
{
    HW_STREAM_OBJECT* stream = OpenStream();
    auto read = port_->NewStreamRequest(stream, SRB_READ_DATA);
    port_->Send(*read);
    // The cancel entry takes the request from the queue and completes it with STATUS_CANCELLED.
    port_->Cancel(*read);
    ASSERT_TRUE(read->Wait(1s));
    EXPECT_EQ(minidriver_.cancelled, &read->srb);
    EXPECT_EQ(read->srb.Status, STATUS_CANCELLED);
    minidriver_.cancelled = nullptr;
    port_->Cancel(*read);  // no longer outstanding: not passed on
    EXPECT_EQ(minidriver_.cancelled, nullptr);
}

TEST_F(StreamClassPortTest, RequestWhoseCounterRunsOutGoesToTheTimeOutEntry)
{
    // With a 40 ms tick and the counter of 2 set in ReceiveData, the read reaches the time-out
    // entry at DISPATCH_LEVEL and completes with STATUS_TIMEOUT.
    port_->SetTimeoutTick(40ms);
    HW_STREAM_OBJECT* stream = OpenStream();
    auto read = port_->NewStreamRequest(stream, SRB_READ_DATA);
    LARGE_INTEGER start, end;
    KeQuerySystemTime(&start);
    port_->Send(*read);
    ASSERT_TRUE(read->Wait(2s));
    KeQuerySystemTime(&end);
    EXPECT_EQ(minidriver_.timedOut, &read->srb);
    EXPECT_EQ(minidriver_.timeoutLevel, DISPATCH_LEVEL);
    EXPECT_EQ(read->srb.Status, STATUS_TIMEOUT);
    // 40 ms is 40 * 10000 units of 100 ns, the unit of KeQuerySystemTime.
    EXPECT_GE(end.QuadPart - start.QuadPart, 40 * 10000);  // at least one full tick, two counted
}

TEST_F(StreamClassPortTest, SecondAndStrayCompletionsAreCounted)
{
    auto request = port_->NewDeviceRequest(SRB_INITIALIZE_DEVICE);
    port_->Send(*request);
    ASSERT_TRUE(request->Wait(1s));
    // Completing the same request again raises its completion count to 2.
    StreamClassDeviceNotification(DeviceRequestComplete, request->srb.HwDeviceExtension, &request->srb);
    EXPECT_EQ(request->Completions(), 2);
    int strayBefore = port_->StrayCompletions();
    HW_STREAM_REQUEST_BLOCK foreign{};
    // A block the port never issued, sent with no device extension, is counted as a stray
    // completion.
    StreamClassDeviceNotification(DeviceRequestComplete, nullptr, &foreign);
    EXPECT_EQ(port_->StrayCompletions(), strayBefore + 1);
}

// A create sent to the class device object is served by the port's own dispatch entries and
// counted per major function.
TEST_F(StreamClassPortTest, ClassDispatchRoutinesServeTheClassDevice)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    IRP* irp =
        IoBuildDeviceIoControlRequest(0, port_->ClassDeviceObject(), nullptr, 0, nullptr, 0, FALSE, &done, &status);
    ASSERT_NE(irp, nullptr);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_CREATE;
    EXPECT_EQ(IofCallDriver(port_->ClassDeviceObject(), irp), STATUS_SUCCESS);
    EXPECT_EQ(port_->ClassDispatchCount(IRP_MJ_CREATE), 1);
}

// Master clock time is in 100 ns units: a 20 ms sleep must show at least 200000 units and less
// than 2 s. The reported system time may not be later than a clock read taken after it.
TEST_F(StreamClassPortTest, MasterClockRunsIn100nsUnits)
{
    HANDLE clock = port_->NewMasterClock();
    HW_TIME_CONTEXT first{}, second{};
    first.Function = second.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(clock, &first);
    std::this_thread::sleep_for(20ms);
    StreamClassQueryMasterClockSync(clock, &second);
    EXPECT_GE(second.Time - first.Time, 20u * 10000);
    EXPECT_LT(second.Time - first.Time, 2000u * 10000);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    EXPECT_LE(second.SystemTime, static_cast<ULONGLONG>(now.QuadPart));
}

}  // namespace
