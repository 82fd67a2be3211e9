// The request entry and the serialized worker, driven only as the stream class drives them:
// requests issued through the stream-class port and handed back on completion. Handlers
// whose device objects are not built yet are replaced by scripted ones with the same table
// rows, doing only what those handlers do to the serializer and returning their results.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "driver/adapter.h"
#include "driver/event_table.h"
#include "driver/globals.h"
#include "driver/handlers.h"
#include "driver/sm.h"
#include "kernel/pool.h"
#include "kernel/stream_class_port.h"
#include "kernel/system_thread.h"
#include "kernel/time.h"

namespace {

using namespace std::chrono_literals;
// Bounds every wait, so a lost completion fails the test instead of hanging it.
constexpr auto kLimit = 3s;

// What the scripted handlers saw, and gates that hold the worker inside a handler.
struct Script {
    // Guards calls, which the worker thread appends to while the test thread reads them.
    std::mutex mutex;
    std::vector<std::string> calls;
    // readGate counts, so TearDown can release several held reads at once. readEntered tells the
    // test that a read has reached its handler and is now held there.
    std::counting_semaphore<8> readGate{0};
    std::binary_semaphore readEntered{0};
    bool holdReads = false;
    std::binary_semaphore infoGate{0};
    std::binary_semaphore infoEntered{0};
    // How long a held GetStreamInfo waits for infoGate before going on by itself. One test raises
    // it past the serializer's 10 s bound.
    std::chrono::seconds infoHold{3};
    bool holdInfo = false;
    // Takes the status left in the request that GetStreamInfo inserts synchronously from the
    // worker.
    NTSTATUS syncFromWorker = STATUS_PENDING;

    void Note(const char* name)
    {
        std::lock_guard lock(mutex);
        calls.emplace_back(name);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    int Count(const std::string& name)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
};
// Lets the plain handler functions, which the table calls with only the request and the
// serializer, reach the current test's Script. Set in SetUp and cleared in TearDown.
Script* g_script = nullptr;

// Sets the D0 power state that the power tests compare against, and asks for the row's state
// transition.
ULONG ScriptedInitialize(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    g_script->Note("InitializeDevice");
    static_cast<AdapterDeviceExtension*>(srb->HwDeviceExtension)->powerState = PowerDeviceD0;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_NEW_STATE | SRB_RESULT_DONE;
}

// Installs the driver's own data and control packet routines on the stream object, so later stream
// requests take the driver's real entry. It also leaves the stream stopped.
ULONG ScriptedOpenStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    g_script->Note("OpenStream");
    srb->StreamObject->ReceiveDataPacket = VideoReceiveDataPacket;
    srb->StreamObject->ReceiveControlPacket = VideoReceiveCtrlPacket;
    sm->streamState = KSSTATE_STOP;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_NEW_STATE | SRB_RESULT_DONE;
}

// Besides the transition, asks the serializer to flush waiting reads, so none stays queued against
// a closed stream.
ULONG ScriptedCloseStream(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    g_script->Note("CloseStream");
    sm->streamState = kStreamStateNone;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_NEW_STATE | SRB_RESULT_FLUSH_READS | SRB_RESULT_DONE;
}

ULONG ScriptedSetStreamState(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    g_script->Note("SetStreamState");
    sm->streamState = static_cast<ULONG>(srb->CommandData.StreamState);
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

// Requeues before Note while the stream is not running, so a waiting read leaves no trace in
// calls. DataUsed counts how many times the read was carried out.
ULONG ScriptedReadData(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    if (sm->streamState != KSSTATE_RUN) return SRB_RESULT_REQUEUE;
    g_script->Note("ReadData");
    // Tells the test the read has started, then blocks the worker until released or until kLimit
    // runs out.
    if (g_script->holdReads) {
        g_script->readEntered.release();
        (void)g_script->readGate.try_acquire_for(kLimit);
    }
    srb->CommandData.DataBufferArray->DataUsed += 1;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

ULONG ScriptedGetStreamProperty(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    g_script->Note("GetStreamProperty");
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

ULONG ScriptedGetDeviceProperty(HW_STREAM_REQUEST_BLOCK* srb, SM*)
{
    g_script->Note("GetDeviceProperty");
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

// Holds the worker while the test queues more, and tries a synchronous insert from the worker.
ULONG ScriptedGetStreamInfo(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    g_script->Note("GetStreamInfo");
    if (g_script->holdInfo) {
        g_script->infoEntered.release();
        (void)g_script->infoGate.try_acquire_for(g_script->infoHold);
    }
    // A request inserted synchronously from the worker itself. The worker cannot serve it while it
    // is inside this handler, and the status left in inner shows how the insert answered.
    HW_STREAM_REQUEST_BLOCK inner{};
    inner.Command = SRB_GET_DEVICE_PROPERTY;
    KT400_SRB_EXTENSION innerExt{};
    innerExt.srb = &inner;
    sm->InsertEventSync(&innerExt, 1);
    g_script->syncFromWorker = inner.Status;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_DONE;
}

// Marks removal, stops the exposure thread and clears the stream state before the transition to no
// device.
ULONG ScriptedUninitialize(HW_STREAM_REQUEST_BLOCK* srb, SM* sm)
{
    g_script->Note("UninitializeDevice");
    sm->removalPending = 1;
    sm->Stop_AE_Thread();
    sm->streamState = kStreamStateNone;
    srb->Status = STATUS_SUCCESS;
    return SRB_RESULT_NEW_STATE | SRB_RESULT_DONE;
}

// Copies the driver's table and swaps handlers by function pointer. Every row keeps its own
// command, state mask and transition; only the work done changes.
std::array<EVENT_TABLE_ENTRY, kEventTableRows> ScriptedTable()
{
    std::array<EVENT_TABLE_ENTRY, kEventTableRows> table;
    std::copy(std::begin(EventTable), std::end(EventTable), table.begin());
    for (auto& row : table) {
        if (row.handler == InitializeDevice) row.handler = ScriptedInitialize;
        if (row.handler == OpenStream) row.handler = ScriptedOpenStream;
        if (row.handler == CloseStream) row.handler = ScriptedCloseStream;
        if (row.handler == SetStreamState) row.handler = ScriptedSetStreamState;
        if (row.handler == ReadData) row.handler = ScriptedReadData;
        if (row.handler == GetStreamProperty) row.handler = ScriptedGetStreamProperty;
        if (row.handler == GetDeviceProperty) row.handler = ScriptedGetDeviceProperty;
        if (row.handler == GetStreamInfo) row.handler = ScriptedGetStreamInfo;
        if (row.handler == UninitializeDevice) row.handler = ScriptedUninitialize;
    }
    return table;
}

class DriverRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points g_eventTable at the fixture's copy before DriverEntry, so every request
        // dispatches through the scripted rows.
        g_script = &script_;
        table_ = ScriptedTable();
        g_eventTable = table_.data();
        // Pool and thread counts taken before the driver exists; TearDown checks that both come
        // back to them.
        poolBefore_ = kernel::PoolOutstandingAllocations();
        threadsBefore_ = kernel::ActiveSystemThreads();
        driver_ = kernel::IoCreateDriverObject("camdriver");
        busDriver_ = kernel::IoCreateDriverObject("usbbus");
        ASSERT_EQ(IoCreateDevice(busDriver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo_), STATUS_SUCCESS);
        ASSERT_EQ(DriverEntry(driver_, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(g_state, kStateLoaded);
        EXPECT_EQ(g_DriverObject, driver_);
        port_ = kernel::StreamClassPort::Of(driver_);
        ASSERT_NE(port_, nullptr);
        // The port must reserve a KT400_SRB_EXTENSION with each request, the type the driver's
        // per-request extension has.
        EXPECT_EQ(port_->InitializationData().PerRequestExtensionSize, sizeof(KT400_SRB_EXTENSION));
        ASSERT_EQ(port_->AddDevice(pdo_), STATUS_SUCCESS);
        // Taken after AddDevice, so the uninitialize test can tell what the serializer freed from
        // the device objects that stay until TearDown.
        poolWithDevices_ = kernel::PoolOutstandingAllocations();
    }

    void TearDown() override
    {
        // Opens every gate first, so no handler still blocks the worker when uninitialize is
        // queued behind it.
        script_.holdReads = script_.holdInfo = false;
        script_.readGate.release(4);
        script_.infoGate.release();
        // Tests that end with a device present are uninitialized here, so the thread and pool
        // checks hold for every test.
        if (g_sm != nullptr) {
            EXPECT_EQ(Adapter(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
        }
        EXPECT_EQ(g_sm, nullptr);
        EXPECT_EQ(kernel::ActiveSystemThreads(), threadsBefore_);
        kernel::StreamClassPort::Remove(driver_);
        IoDeleteDevice(pdo_);
        kernel::IoDeleteDriverObject(driver_);
        kernel::IoDeleteDriverObject(busDriver_);
        EXPECT_EQ(kernel::PoolOutstandingAllocations(), poolBefore_);
        // Restores the driver's own table for later tests.
        g_eventTable = EventTable;
        g_script = nullptr;
    }

    // Sends an adapter-level request and waits for it. A request completed more than once, or
    // never, shows as a Completions count other than 1.
    NTSTATUS Adapter(SRB_COMMAND command)
    {
        auto request = port_->NewDeviceRequest(command);
        port_->Send(*request);
        EXPECT_TRUE(request->Wait(kLimit)) << "adapter request " << command;
        EXPECT_EQ(request->Completions(), 1);
        return request->srb.Status;
    }

    void InitializeAndOpen()
    {
        ASSERT_EQ(Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
        stream_ = port_->NewStreamObject(0);
        auto open = port_->NewStreamRequest(stream_, SRB_OPEN_STREAM);
        port_->Send(*open);
        ASSERT_TRUE(open->Wait(kLimit));
        ASSERT_EQ(open->srb.Status, STATUS_SUCCESS);
    }

    // Returns without waiting; the caller owns the request and waits on it.
    std::unique_ptr<kernel::StreamRequest> StartStream(SRB_COMMAND command)
    {
        auto request = port_->NewStreamRequest(stream_, command);
        port_->Send(*request);
        return request;
    }

    NTSTATUS SetState(KSSTATE state)
    {
        auto request = port_->NewStreamRequest(stream_, SRB_SET_STREAM_STATE);
        request->srb.CommandData.StreamState = state;
        port_->Send(*request);
        EXPECT_TRUE(request->Wait(kLimit));
        return request->srb.Status;
    }

    struct Read {
        KSSTREAM_HEADER header{};
        std::unique_ptr<kernel::StreamRequest> request;
    };

    // The header lives in the same heap object as the request, so the buffer pointer given to the
    // port stays valid while the read is queued or moved.
    std::unique_ptr<Read> StartRead()
    {
        auto read = std::make_unique<Read>();
        read->header.Size = sizeof(KSSTREAM_HEADER);
        read->request = port_->NewStreamRequest(stream_, SRB_READ_DATA);
        read->request->srb.CommandData.DataBufferArray = &read->header;
        read->request->srb.NumberOfBuffers = 1;
        port_->Send(*read->request);
        return read;
    }

    Script script_;
    std::array<EVENT_TABLE_ENTRY, kEventTableRows> table_{};
    long poolBefore_ = 0;
    long poolWithDevices_ = 0;  // the bus and class device objects exist
    long threadsBefore_ = 0;
    DRIVER_OBJECT* driver_ = nullptr;
    DRIVER_OBJECT* busDriver_ = nullptr;
    DEVICE_OBJECT* pdo_ = nullptr;
    kernel::StreamClassPort* port_ = nullptr;
    HW_STREAM_OBJECT* stream_ = nullptr;
};

TEST_F(DriverRequestTest, DriverStateFollowsTheTableMasksAndTransitions)
{
    ASSERT_EQ(Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(g_state, kStateInitialized);
    ASSERT_NE(g_sm, nullptr);
    EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(g_sm->workerThread)), kSerializerThreadPriority);
    EXPECT_EQ(Adapter(SRB_INITIALIZE_DEVICE), STATUS_UNSUCCESSFUL);  // one device at most
    EXPECT_EQ(g_state, kStateInitialized);

    stream_ = port_->NewStreamObject(0);
    auto open = port_->NewStreamRequest(stream_, SRB_OPEN_STREAM);
    port_->Send(*open);
    ASSERT_TRUE(open->Wait(kLimit));
    EXPECT_EQ(open->srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(g_state, kStateStreamOpen);
    EXPECT_EQ(g_sm->streamState, static_cast<ULONG>(KSSTATE_STOP));
    auto again = port_->NewStreamRequest(stream_, SRB_OPEN_STREAM);
    port_->Send(*again);
    ASSERT_TRUE(again->Wait(kLimit));
    EXPECT_EQ(again->srb.Status, STATUS_UNSUCCESSFUL);  // row 18 allows state 0x04 only
    // The refused open never reached the handler.
    EXPECT_EQ(script_.Count("OpenStream"), 1);

    // Requests the device does not serve answer not-implemented; unlisted codes too.
    auto unknown = port_->NewDeviceRequest(SRB_UNKNOWN_DEVICE_COMMAND);
    port_->Send(*unknown);
    ASSERT_TRUE(unknown->Wait(kLimit));
    EXPECT_EQ(unknown->srb.Status, STATUS_NOT_IMPLEMENTED);
    // 0x1FF is a code outside every row.
    EXPECT_EQ(Adapter(0x1FF), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Adapter(SRB_PAGING_OUT_DRIVER), STATUS_SUCCESS);

    auto close = port_->NewStreamRequest(stream_, SRB_CLOSE_STREAM);
    port_->Send(*close);
    ASSERT_TRUE(close->Wait(kLimit));
    EXPECT_EQ(g_state, kStateInitialized);
    EXPECT_EQ(g_sm->streamState, kStreamStateNone);
    auto property = StartStream(SRB_GET_STREAM_PROPERTY);  // stream closed: row 5 refuses
    ASSERT_TRUE(property->Wait(kLimit));
    EXPECT_EQ(property->srb.Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(script_.Count("GetStreamProperty"), 0);

    EXPECT_EQ(Adapter(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(g_state, kStateNoDevice);
    EXPECT_EQ(g_sm, nullptr);
    EXPECT_EQ(usDevCount, 0);
}

TEST_F(DriverRequestTest, QueueTwoRunsBeforeZeroBeforeOne)
{
    InitializeAndOpen();
    // GetStreamInfo holds the worker, so the next three requests wait in their queues. Their order
    // afterwards comes from the serializer's queues alone.
    script_.holdInfo = true;
    auto info = port_->NewDeviceRequest(SRB_GET_STREAM_INFO);  // holds the worker
    port_->Send(*info);
    ASSERT_TRUE(script_.infoEntered.try_acquire_for(kLimit));
    auto read = StartRead();                                           // queue 1
    auto property = port_->NewDeviceRequest(SRB_GET_DEVICE_PROPERTY);  // queue 0
    port_->Send(*property);
    auto run = port_->NewStreamRequest(stream_, SRB_SET_STREAM_STATE);  // queue 2
    run->srb.CommandData.StreamState = KSSTATE_RUN;
    port_->Send(*run);
    // Releases the worker. The read completes last, since it needs the run state that the queue-2
    // request sets.
    script_.infoGate.release();
    ASSERT_TRUE(read->request->Wait(kLimit));
    auto calls = script_.Calls();
    // Only the last four calls matter; the earlier ones come from InitializeAndOpen.
    std::vector<std::string> tail(calls.end() - 4, calls.end());
    // The inner synchronous insert from the worker was refused, so it never ran.
    EXPECT_EQ(tail, (std::vector<std::string>{"GetStreamInfo", "SetStreamState", "GetDeviceProperty", "ReadData"}));
    // The worker's insert into its own queue is answered at once with this status instead of
    // waiting.
    EXPECT_EQ(script_.syncFromWorker, STATUS_INVALID_DEVICE_STATE);
}

// The synchronous insert is bounded: a request still queued when the bound runs out is
// taken back, fails with STATUS_IO_TIMEOUT, and never runs afterwards. Waits out the 10-s bound.
TEST_F(DriverRequestTest, SynchronousRequestStuckInTheQueueIsTakenBackAfterTheBound)
{
    ASSERT_EQ(Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
    script_.holdInfo = true;
    // Held longer than the 10 s bound, so the test's own insert, made while the worker is busy, is
    // still queued when the bound runs out.
    script_.infoHold = std::chrono::seconds(15);
    auto info = port_->NewDeviceRequest(SRB_GET_STREAM_INFO);
    port_->Send(*info);
    ASSERT_TRUE(script_.infoEntered.try_acquire_for(kLimit));
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.Command = SRB_GET_DEVICE_PROPERTY;
    srb.Status = STATUS_PENDING;
    KT400_SRB_EXTENSION ext{};
    ext.srb = &srb;
    LARGE_INTEGER start, end;
    KeQuerySystemTime(&start);
    g_sm->InsertEventSync(&ext, 1);
    KeQuerySystemTime(&end);
    EXPECT_EQ(srb.Status, STATUS_IO_TIMEOUT);
    // KeQuerySystemTime counts in 100 ns units: 100000000 is 10 s, less 10000 (1 ms) of slack.
    EXPECT_GE(end.QuadPart - start.QuadPart, 100000000 - 10000);
    script_.infoGate.release();
    ASSERT_TRUE(info->Wait(kLimit));
    // A new request shows that the worker still serves the queue after the withdrawal.
    EXPECT_EQ(Adapter(SRB_GET_DEVICE_PROPERTY), STATUS_SUCCESS);  // the worker goes on
    EXPECT_EQ(script_.Count("GetDeviceProperty"), 1);             // only this one: the withdrawn request never ran
}

TEST_F(DriverRequestTest, ReadWaitsWhilePausedAndRunsOnceTheStreamRuns)
{
    InitializeAndOpen();
    ASSERT_EQ(SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    auto read = StartRead();
    // The read is requeued while the stream is paused, so it neither completes nor is noted within
    // 300 ms.
    EXPECT_FALSE(read->request->Wait(300ms));
    EXPECT_EQ(script_.Count("ReadData"), 0);
    ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_TRUE(read->request->Wait(kLimit));
    EXPECT_EQ(read->request->srb.Status, STATUS_SUCCESS);
    // The read is handed back through the stream-request completion, not the device one.
    EXPECT_TRUE(read->request->CompletedAsStreamRequest());
    EXPECT_EQ(read->header.DataUsed, 1u);
}

TEST_F(DriverRequestTest, ReadFinishedWhileAWeightedRequestIsQueuedIsDoneAgainAfterIt)
{
    InitializeAndOpen();
    ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // The read is held in its handler so that a weighted request can arrive while it runs.
    script_.holdReads = true;
    auto read = StartRead();
    ASSERT_TRUE(script_.readEntered.try_acquire_for(kLimit));
    auto property = StartStream(SRB_GET_STREAM_PROPERTY);  // weight 1, queued behind the running read
    // Clearing holdReads before the gate opens keeps the repeated read from being held again.
    script_.holdReads = false;
    script_.readGate.release();
    ASSERT_TRUE(read->request->Wait(kLimit));
    ASSERT_TRUE(property->Wait(kLimit));
    auto calls = script_.Calls();
    std::vector<std::string> tail(calls.end() - 3, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ReadData", "GetStreamProperty", "ReadData"}));
    EXPECT_EQ(read->header.DataUsed, 2u);  // carried out twice, completed once
    EXPECT_EQ(read->request->Completions(), 1);
    // All the weight taken by queued requests has been given back.
    EXPECT_EQ(g_sm->outstandingWeight, 0);
}

TEST_F(DriverRequestTest, CancelCompletesAQueuedReadAndLeavesARunningOne)
{
    InitializeAndOpen();
    ASSERT_EQ(SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    auto queued = StartRead();
    // A nonzero DataUsed shows that cancelling the queued read resets it.
    queued->header.DataUsed = 99;
    port_->Cancel(*queued->request);
    ASSERT_TRUE(queued->request->Wait(kLimit));
    EXPECT_EQ(queued->request->srb.Status, STATUS_CANCELLED);
    EXPECT_EQ(queued->header.DataUsed, 0u);
    EXPECT_TRUE(queued->request->CompletedAsStreamRequest());

    ASSERT_EQ(SetState(KSSTATE_RUN), STATUS_SUCCESS);
    script_.holdReads = true;
    auto running = StartRead();
    ASSERT_TRUE(script_.readEntered.try_acquire_for(kLimit));
    // Cancelling a read that is already in its handler leaves it to finish normally.
    port_->Cancel(*running->request);
    // The cancel record runs only after the read (one worker); give it the chance anyway.
    EXPECT_FALSE(running->request->Wait(100ms));
    script_.holdReads = false;
    script_.readGate.release();
    ASSERT_TRUE(running->request->Wait(kLimit));
    EXPECT_EQ(running->request->srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(running->header.DataUsed, 1u);
    EXPECT_EQ(Adapter(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);  // cancel records all freed: pool checked at teardown
    EXPECT_EQ(running->request->Completions(), 1);
}

TEST_F(DriverRequestTest, ReadWhoseTimeOutRunsOutIsCancelled)
{
    // Shortens the port's timeout tick so the read's timeout runs out within kLimit while the
    // pause keeps requeueing it.
    port_->SetTimeoutTick(50ms);
    InitializeAndOpen();
    ASSERT_EQ(SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    auto read = StartRead();
    EXPECT_EQ(read->request->srb.TimeoutOriginal, 2u);
    ASSERT_TRUE(read->request->Wait(kLimit));
    EXPECT_EQ(read->request->srb.Status, STATUS_CANCELLED);
}

TEST_F(DriverRequestTest, CloseStreamBeforeAnyAdapterRequestSucceedsWithoutSerializer)
{
    stream_ = port_->NewStreamObject(0);
    auto close = port_->NewStreamRequest(stream_, SRB_CLOSE_STREAM);
    port_->Send(*close);
    ASSERT_TRUE(close->Wait(kLimit));
    // With no serializer yet, close is answered directly and creates none.
    EXPECT_EQ(close->srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(g_sm, nullptr);
    EXPECT_EQ(usDevCount, 0);
}

TEST_F(DriverRequestTest, PowerRequestToTheStoredStateSucceedsWithoutEffect)
{
    ASSERT_EQ(Adapter(SRB_INITIALIZE_DEVICE), STATUS_SUCCESS);
    auto same = port_->NewDeviceRequest(SRB_CHANGE_POWER_STATE);
    same->srb.CommandData.DeviceState = PowerDeviceD0;
    port_->Send(*same);
    ASSERT_TRUE(same->Wait(kLimit));
    EXPECT_EQ(same->srb.Status, STATUS_SUCCESS);
    // Asking for the state already stored sets no sleep flag.
    EXPECT_EQ(g_Power_Sleep_Status, 0u);
    EXPECT_EQ(static_cast<AdapterDeviceExtension*>(port_->DeviceExtension())->powerState, PowerDeviceD0);

    auto sleep = port_->NewDeviceRequest(SRB_CHANGE_POWER_STATE);
    sleep->srb.CommandData.DeviceState = PowerDeviceD3;
    port_->Send(*sleep);
    ASSERT_TRUE(sleep->Wait(kLimit));
    EXPECT_EQ(sleep->srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(g_Power_Sleep_Status, 1u);
    EXPECT_EQ(static_cast<AdapterDeviceExtension*>(port_->DeviceExtension())->powerState, PowerDeviceD3);
    // g_Power_Sleep_Status is a global that outlives the fixture, so it is cleared for later
    // tests.
    g_Power_Sleep_Status = 0;
}

// Entering D3 stops the stream; it waits behind the handler the worker is running, which may be
// using that stream, instead of running beside it on the caller's thread.
TEST_F(DriverRequestTest, PowerRequestRunsOnTheWorkerInItsTurn)
{
    InitializeAndOpen();
    script_.holdInfo = true;
    auto info = port_->NewDeviceRequest(SRB_GET_STREAM_INFO);
    port_->Send(*info);
    ASSERT_TRUE(script_.infoEntered.try_acquire_for(kLimit));
    auto sleep = port_->NewDeviceRequest(SRB_CHANGE_POWER_STATE);
    sleep->srb.CommandData.DeviceState = PowerDeviceD3;
    port_->Send(*sleep);
    // Send returns with the power request still waiting behind the held handler, so nothing about
    // power has changed yet.
    EXPECT_EQ(sleep->Completions(), 0) << "handled beside the running handler";
    EXPECT_EQ(g_Power_Sleep_Status, 0u);
    EXPECT_EQ(static_cast<AdapterDeviceExtension*>(port_->DeviceExtension())->powerState, PowerDeviceD0);
    script_.infoGate.release();
    ASSERT_TRUE(sleep->Wait(kLimit));
    EXPECT_EQ(sleep->srb.Status, STATUS_SUCCESS);
    EXPECT_EQ(g_Power_Sleep_Status, 1u);
    EXPECT_EQ(static_cast<AdapterDeviceExtension*>(port_->DeviceExtension())->powerState, PowerDeviceD3);
    g_Power_Sleep_Status = 0;
}

TEST_F(DriverRequestTest, UninitializeEndsBothThreadsAndFreesEverything)
{
    InitializeAndOpen();
    ASSERT_EQ(SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    auto read = StartRead();  // waiting in queue 1 when the device goes
    read->header.DataUsed = 5;
    UCHAR command[kAeCommandBytes] = {1, 2, 3};
    g_sm->InserEventAE(command);
    // Two threads above the baseline run at this point, and both must be gone once uninitialize
    // returns.
    EXPECT_EQ(kernel::ActiveSystemThreads(), threadsBefore_ + 2);
    EXPECT_EQ(Adapter(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(g_state, kStateNoDevice);
    EXPECT_EQ(g_sm, nullptr);
    EXPECT_EQ(g_StopStiCommand, 1u);
    EXPECT_EQ(kernel::ActiveSystemThreads(), threadsBefore_);
    EXPECT_EQ(script_.Calls().back(), "UninitializeDevice");
    // The driver is ready for the next device.
    EXPECT_EQ(usDevCount, 0);
    // The device slot is cleared and the pool is back to the device objects alone, so a new device
    // can start as it would after load.
    EXPECT_EQ(pDevObjArray[0], 0);
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), poolWithDevices_);
    // The read left waiting is handed back, not stranded with the serializer.
    ASSERT_TRUE(read->request->Completed());
    EXPECT_EQ(read->request->srb.Status, STATUS_CANCELLED);
    EXPECT_EQ(read->header.DataUsed, 0u);
    EXPECT_EQ(read->request->Completions(), 1);
}

}  // namespace
