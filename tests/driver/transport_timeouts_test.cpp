// The transport's time limits, grouped here because each test waits them out: pool stops and synchronous requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "deaf_usb_device.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Zeroes the whole bulk-transfer structure first, so fields not set here carry nothing from
// earlier use, then marks the URB as a bulk or interrupt transfer of `length` bytes from `buffer`
// on `pipe`.
void FillBulkWrite(URB* urb, USBD_PIPE_HANDLE pipe, UCHAR* buffer, ULONG length)
{
    std::memset(urb, 0, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    auto& bulk = urb->UrbBulkOrInterruptTransfer;
    bulk.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = pipe;
    bulk.TransferBuffer = buffer;
    bulk.TransferBufferLength = length;
}

// The deaf wrapper leaves the video records unanswered, so StopIoIrps must sit out both of its
// waits. The test then drops the context while the records are still out and completes them by
// hand.
TEST(TransportTimeouts, StopOfAPoolTheDeviceNeverReturnsWaitsAbortsWaitsAndLaterCompletionsFreeTheRecords)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    DeafUsbDevice deaf(device);
    // Baseline taken before the context exists. The final check after the scope needs every
    // record, buffer and context made here to be back in the pool.
    const long before = kernel::PoolOutstandingAllocations();
    {
        DeviceUnderTest dut(deaf);
        dut.PrepareRun();
        ASSERT_EQ(dut.pools().StartIoIrps(), STATUS_PENDING);
        const auto start = Clock::now();
        EXPECT_EQ(dut.pools().StopIoIrps(), STATUS_SUCCESS);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, 3900ms) << "2 s, the pipe abort, 2 s more";
        EXPECT_LT(took, 30s) << "bounded";
        EXPECT_EQ(deaf.ignored, 1) << "one pipe abort between the two waits";
        // The in-flight count reads zero once the stop returns, even though the device still holds
        // two records, as the late completions below show.
        EXPECT_EQ(ReadShared(dut.pools().videoInFlight), 0);
        // The device context goes while both records are still at the bus.
        dut.ReleaseContext();
        EXPECT_GT(kernel::PoolOutstandingAllocations(), before) << "records still out are not freed under the bus";
        // The device finally answers: each completion frees its orphaned record.
        int late = 0;
        // CompleteNext returns false once nothing is pending on the endpoint. The loop therefore
        // counts the records the device still held, ending each as Cancelled.
        while (device.CompleteNext(kVideoEndpoint,
                                   [](kernel::UsbTransfer& t) { t.result = kernel::UsbResult::Cancelled; }))
            ++late;
        EXPECT_EQ(late, 2);
        // Waiting for the dispatch thread to go idle lets the completion work finish before the
        // allocation count is compared.
        kernel::WaitForDispatchIdle();
    }
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before);
}

TEST(TransportTimeouts, SynchronousRequestThatRunsOutIsCancelledAndReportsTimeout)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    DeviceUnderTest dut(device);
    UCHAR data[64] = {1, 2, 3};
    FillBulkWrite(dut.usb().bulkWriteUrb, dut.info().GetBulkWriteEndpointPipePointer()->PipeHandle, data, sizeof(data));
    // Cleared so that a kErrorRequestFailed bit seen below can only come from this request.
    dut.usb().errorWord = 0;
    const auto start = Clock::now();
    EXPECT_EQ(dut.usb().hwCallUSBD(dut.usb().bulkWriteUrb), STATUS_IO_TIMEOUT);
    const auto took = Clock::now() - start;
    // Leaves 50 ms of slack below the 1.5 s wait the synchronous call makes before it cancels.
    EXPECT_GE(took, 1450ms);
    EXPECT_LT(took, 30s) << "the cancelled request came back";
    EXPECT_EQ(dut.usb().errorWord & kErrorRequestFailed, kErrorRequestFailed);
    EXPECT_EQ(device.PendingOn(kBulkOutEndpoint), 0) << "the request was cancelled, not left at the device";
    EXPECT_FALSE(USBD_SUCCESS(dut.usb().bulkWriteUrb->UrbHeader.Status));
}

TEST(TransportTimeouts, SynchronousRequestTheDeviceNeverReturnsIsGivenUpAndItsLateCompletionTouchesNothingReleased)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    DeafUsbDevice deaf(device);
    const long before = kernel::PoolOutstandingAllocations();
    {
        DeviceUnderTest dut(deaf);
        // Data and URB come from the pool, not the stack. Freeing them early below makes them
        // released memory, and the pool count shows whether the late completion freed the
        // request's own allocations.
        auto* data = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, 64));
        auto* urb = static_cast<URB*>(ExAllocatePool(NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)));
        std::memset(data, 0x42, 64);
        FillBulkWrite(urb, dut.info().GetBulkWriteEndpointPipePointer()->PipeHandle, data, 64);
        const auto start = Clock::now();
        EXPECT_EQ(dut.usb().hwCallUSBD(urb), STATUS_IO_TIMEOUT);
        // 2900 ms is two 1.5 s waits less 100 ms of slack.
        EXPECT_GE(Clock::now() - start, 2900ms) << "1.5 s, the cancel, 1.5 s more";
        EXPECT_EQ(deaf.ignored, 1);
        // The caller frees its URB and buffer at once, as every caller of a failed request may.
        ExFreePool(urb);
        ExFreePool(data);
        dut.ReleaseContext();
        // The deaf device ignored the cancel, so the write is still pending at the endpoint after
        // both the caller's buffers and the context are gone.
        ASSERT_EQ(device.PendingOn(kBulkOutEndpoint), 1);
        std::vector<std::uint8_t> sent;
        // The bytes are copied out while completing, since the callback is the only place the
        // transfer's buffer is seen.
        ASSERT_TRUE(device.CompleteNext(kBulkOutEndpoint, [&](kernel::UsbTransfer& t) {
            sent.assign(t.buffer, t.buffer + t.length);
            t.actualLength = t.length;
            t.result = kernel::UsbResult::Ok;
        }));
        kernel::WaitForDispatchIdle();
        EXPECT_EQ(sent, std::vector<std::uint8_t>(64, 0x42)) << "the device read the request's own copy of the data";
    }
    EXPECT_EQ(kernel::PoolOutstandingAllocations(), before) << "the late completion freed the request";
}

}  // namespace
}  // namespace driver_test
