// Frame assembly through the isochronous completion routine: markers and headers across packets, the ring, errors.
#include <gtest/gtest.h>

#include <cstring>

#include "stream_bytes.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

using kernel::UsbIsoPacket;
using kernel::UsbResult;
using kernel::UsbTransfer;

// The video pool running against the test double: every fed packet goes through IsoIrpComplete.
class FrameAssembly : public ::testing::Test {
protected:
    // The camera is loaded into the fake before the device under test is built on top of it.
    FrameAssembly()
    {
        LoadCamera(device_);
        dut_ = std::make_unique<DeviceUnderTest>(device_);
    }
    void SetUp() override
    {
        // Starting the pool arms two video transfers, and both must be pending before a test feeds
        // packets.
        dut_->PrepareRun();
        ASSERT_EQ(dut_->pools().StartIoIrps(), STATUS_PENDING);
        ASSERT_EQ(device_.PendingOn(kVideoEndpoint), 2);
    }
    void TearDown() override
    {
        // The stopped state is written before the abort, so the completions the abort produces
        // find the pool stopped. The wait lets them finish before the fixture is destroyed.
        WriteShared(dut_->pools().videoState, kPoolStopped);
        device_.abortEndpoint(kVideoEndpoint);
        kernel::WaitForDispatchIdle();
    }

    // Completes the next video transfer with these packets (the rest of its 32 empty).
    void Complete(const std::vector<Bytes>& packets, UsbResult result = UsbResult::Ok)
    {
        // Each given packet fills the packet slot with the same index, starting at that slot's
        // offset in the buffer. Later slots report zero length, and the transfer length is the sum
        // of the packet lengths.
        ASSERT_LE(packets.size(), kIsoPacketsPerTransfer);
        ASSERT_TRUE(device_.CompleteNext(kVideoEndpoint, [&](UsbTransfer& t) {
            t.result = result;
            t.actualLength = 0;
            for (std::size_t i = 0; i < t.packets.size(); ++i) {
                UsbIsoPacket& p = t.packets[i];
                p.result = UsbResult::Ok;
                p.actualLength = 0;
                if (i < packets.size()) {
                    ASSERT_LE(packets[i].size(), p.length);
                    if (!packets[i].empty()) std::memcpy(t.buffer + p.offset, packets[i].data(), packets[i].size());
                    p.actualLength = static_cast<std::uint32_t>(packets[i].size());
                    t.actualLength += p.actualLength;
                }
            }
        }));
        // The completion, then the re-arming DPC it queued.
        kernel::WaitForDispatchIdle();
        kernel::WaitForDispatchIdle();
    }

    // Feeds each packet in its own transfer and takes every frame published meanwhile.
    std::vector<Bytes> FeedAndRead(const std::vector<Bytes>& packets)
    {
        // At most one frame is taken per packet, because Take returns only the newest published
        // frame.
        std::vector<Bytes> frames;
        for (const Bytes& packet : packets) {
            Complete({packet});
            if (auto frame = Take()) frames.push_back(*frame);
        }
        return frames;
    }

    // Copies the frame the reader would get and remembers its sequence. Returns nullopt when
    // nothing is published.
    std::optional<Bytes> Take()
    {
        LONGLONG time;
        ULONG length, quality, sequence;
        UCHAR* buffer = dut_->usb().FrameBufGet(&time, &length, &quality, &sequence);
        if (buffer == nullptr) return std::nullopt;
        Bytes frame(buffer, buffer + length);
        lastSequence_ = sequence;
        // The slot is returned right after copying, so the writer may reuse it on the next packet.
        dut_->usb().FrameBufRet();
        return frame;
    }

    kernel::testing::FakeUsbDevice device_;
    std::unique_ptr<DeviceUnderTest> dut_;
    ULONG lastSequence_ = 0;
};

TEST_F(FrameAssembly, MarkerSplitOverTwoPacketsAtEveryPosition)
{
    const TestFrame f0 = MakeFrame(1, 900), f1 = MakeFrame(2, 700), f2 = MakeFrame(3, 500);
    const std::array<std::uint8_t, 6> last{4, 0, 0, 0, 0, 0};
    // For k from 1 to 5, one packet ends k bytes into the 12-byte marker in front of f1. Each
    // frame is compared with its data joined to the header that follows it.
    for (std::size_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        const Bytes stream = StreamOf({f0, f1, f2}, last);
        // The marker in front of f1 starts at 12 + 900; cut k bytes into it.
        const std::size_t secondMarker = 12 + f0.data.size();
        const std::size_t thirdMarker = secondMarker + 12 + f1.data.size();
        const auto frames =
            FeedAndRead(CutAt(stream, {400, secondMarker + k, secondMarker + 300, thirdMarker + 3, thirdMarker + 200}));
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0], Assembled(f0, f1.header)) << "no marker byte is left in the frame data";
        EXPECT_EQ(frames[1], Assembled(f1, f2.header));
        EXPECT_EQ(frames[2], Assembled(f2, last));
        // Next round starts on a fresh marker search.
        dut_->usb().ResetWorkingFrame();
    }
}

TEST_F(FrameAssembly, NextHeaderSplitOverSeveralPacketsIsCompletedBeforePublishing)
{
    const TestFrame f0 = MakeFrame(1, 300), f1 = MakeFrame(2, 200);
    const std::array<std::uint8_t, 6> last{3, 9, 9, 9, 9, 9};
    const Bytes stream = StreamOf({f0, f1}, last);
    // With f0 of 300 bytes, header1 is 318. The cuts at 320, 321 and 323 split the bytes after it
    // into pieces of two, one and two bytes.
    const std::size_t header1 = 12 + f0.data.size() + 6;
    auto packets = CutAt(stream, {100, header1 + 2, header1 + 3, header1 + 5, header1 + 56});
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        Complete({packets[i]});
        auto frame = Take();
        // The cuts give six packets, and packets 0 to 3 end at or before 323, so no frame may
        // appear before packet 4.
        if (i < 4) {
            EXPECT_FALSE(frame) << "nothing is published before the next header is complete (packet " << i << ")";
        } else if (frame) {
            frames.push_back(*frame);
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Assembled(f0, f1.header));
    EXPECT_EQ(frames[1], Assembled(f1, last));
}

TEST_F(FrameAssembly, WholeSmallFrameInsideOnePacketIsPublishedAndTheNextStartsAtTheSecondMarker)
{
    const TestFrame f0 = MakeFrame(1, 400), small = MakeFrame(2, 40), f2 = MakeFrame(3, 300);
    const std::array<std::uint8_t, 6> last{4, 1, 2, 3, 4, 5};
    const Bytes stream = StreamOf({f0, small, f2}, last);
    const std::size_t smallMarker = 12 + f0.data.size();
    // One packet holds the end of f0, the whole small frame and the start of f2.
    auto frames = FeedAndRead(CutAt(stream, {smallMarker - 100, smallMarker + 12 + small.data.size() + 12 + 50}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Assembled(small, f2.header)) << "the newest frame of the packet";
    // Only two frames are read, yet the sequence reaches 3: f0 was published but replaced before
    // anyone read it.
    EXPECT_EQ(lastSequence_, 3u) << "f0, the small frame, then f2 were published";
    EXPECT_EQ(frames[1], Assembled(f2, last));
}

TEST_F(FrameAssembly, IdleReaderLeavesTheWriterAlternatingOverUnreadFrames)
{
    std::vector<TestFrame> frames;
    for (std::uint8_t n = 1; n <= 5; ++n) frames.push_back(MakeFrame(n, 200 + n));
    const std::array<std::uint8_t, 6> last{6, 0, 0, 0, 0, 0};
    const Bytes stream = StreamOf(frames, last);
    // Four frames complete without a reader; the fifth is being filled.
    std::size_t cut = 0;
    // Frames of 201 to 204 bytes, each with a 12-byte marker, give cut = 858. The fed span then
    // ends 10 bytes into the fifth frame's data.
    for (int i = 0; i < 4; ++i) cut += 12 + frames[static_cast<std::size_t>(i)].data.size();
    // The first packet holds only the first marker: a search takes the last marker of a packet.
    Complete(CutAt(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut) + 12 + 10), {20, 300, 600}));
    USBDEV& usb = dut_->usb();
    // There are two slots, so 1 - writeSlot is the slot the writer is not filling.
    const LONG writing = usb.slots[usb.writeSlot].state;
    const LONG other = usb.slots[1 - usb.writeSlot].state;
    EXPECT_EQ(writing, kSlotFillingOverReady) << "the writer took the unread frame's slot";
    EXPECT_EQ(other, kSlotReady);
    auto frame = Take();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, Assembled(frames[3], frames[4].header)) << "the reader gets the newest finished frame";
    EXPECT_EQ(lastSequence_, 4u);
}

TEST_F(FrameAssembly, FrameBufGetWhilePausedReturnsTheSameFrameEachTime)
{
    const TestFrame f0 = MakeFrame(1, 100), f1 = MakeFrame(2, 100);
    // One cut at 20 splits the stream into two packets. The frame is read and released, leaving
    // readSlot set.
    FeedAndRead(CutAt(StreamOf({f0, f1}, {3, 0, 0, 0, 0, 0}), {20}));
    USBDEV& usb = dut_->usb();
    ASSERT_GE(usb.readSlot, 0);
    // The paused state is set directly on the device object, without a request.
    usb.channelState = kChannelPaused;
    LONGLONG time;
    ULONG length, quality, sequence, firstSequence = 0;
    UCHAR* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        UCHAR* buffer = usb.FrameBufGet(&time, &length, &quality, &sequence);
        ASSERT_NE(buffer, nullptr);
        if (i == 0) {
            first = buffer;
            firstSequence = sequence;
        }
        EXPECT_EQ(buffer, first);
        EXPECT_EQ(sequence, firstSequence);
        usb.FrameBufRet();
    }
    EXPECT_EQ(usb.slots[usb.readSlot].state, kSlotFree) << "pausing changed no slot state";
}

// Each output is preset to a value the call must overwrite, so the checks show that all four are
// written even when null is returned.
TEST_F(FrameAssembly, NoFrameGivesLengthZeroAndQualityOne)
{
    LONGLONG time = -1;
    ULONG length = 7, quality = 7, sequence = 7;
    EXPECT_EQ(dut_->usb().FrameBufGet(&time, &length, &quality, &sequence), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(quality, 1u);
    EXPECT_EQ(sequence, 0u);
    EXPECT_EQ(time, 0);
}

TEST_F(FrameAssembly, ThreeThousandPacketsWithoutAMarkerEndTheRecordAndAskForOneReset)
{
    const std::vector<Bytes> junk(kIsoPacketsPerTransfer, Bytes(100, 0x5A));
    // Rounded-up division: with a limit of 3000 and 32 packets per transfer this is 94. The first
    // 93 transfers carry 2976 packets, and both stay re-armed.
    const ULONG transfers = (kSearchMissLimit + kIsoPacketsPerTransfer - 1) / kIsoPacketsPerTransfer;
    for (ULONG i = 0; i + 1 < transfers; ++i) Complete(junk);
    EXPECT_EQ(dut_->usb().resetRequests, 0u);
    EXPECT_EQ(device_.PendingOn(kVideoEndpoint), 2);
    Complete(junk);  // the 3000th packet
    EXPECT_EQ(device_.PendingOn(kVideoEndpoint), 1) << "the record is not resubmitted";
    EXPECT_EQ(dut_->usb().resetRequests, 0u) << "the reset waits for the other record";
    // Only when the other transfer is also back is the single reset queued.
    Complete({Bytes(10, 0)});
    EXPECT_EQ(device_.PendingOn(kVideoEndpoint), 0);
    EXPECT_EQ(dut_->usb().resetRequests, 1u);
}

TEST_F(FrameAssembly, ErrorOnOneRecordQueuesOneResetAfterBothAreBack)
{
    // The failed transfer is not re-armed, so one transfer stays in flight until the next
    // completion.
    Complete({Bytes(10, 1)}, UsbResult::Error);
    EXPECT_EQ(device_.PendingOn(kVideoEndpoint), 1);
    EXPECT_EQ(dut_->usb().resetRequests, 0u);
    EXPECT_EQ(dut_->pools().videoInFlight, 1);
    Complete({Bytes(10, 1)});
    EXPECT_EQ(device_.PendingOn(kVideoEndpoint), 0);
    EXPECT_EQ(dut_->usb().resetRequests, 1u);
    EXPECT_EQ(dut_->pools().videoInFlight, 0);
    EXPECT_EQ(dut_->usb().pendingError, 0) << "the error is forgotten once the reset is asked for";
}

TEST_F(FrameAssembly, FrameLongerThanTheLimitDropsPacketsAndNeverWritesPastIt)
{
    // The frame limit is lowered to 2000, so the 5000-byte frame cannot fit.
    dut_->usb().maxFrameBytes = 2000;
    const TestFrame big = MakeFrame(1, 5000), next = MakeFrame(2, 100);
    const Bytes stream = StreamOf({big, next}, {3, 0, 0, 0, 0, 0});
    std::vector<std::size_t> cuts;
    // Cuts every 1000 bytes give about six packets. Those past the limit are counted in
    // overflowPackets, and no byte is written past the limit.
    for (std::size_t c = 1000; c < stream.size(); c += 1000) cuts.push_back(c);
    const auto frames = FeedAndRead(CutAt(stream, cuts));
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames[0].size(), 2000u);
    EXPECT_GT(dut_->usb().overflowPackets, 0u);
}

// Bulk video: the same assembly with each bulk transfer as one packet.
class BulkAssembly : public FrameAssembly {
protected:
    // Bulk mode is chosen before PrepareRun, so the run arms the bulk-in endpoint instead of the
    // isochronous one.
    void SetUp() override
    {
        dut_->usb().isoVideo = 0;
        dut_->PrepareRun();
        ASSERT_EQ(dut_->pools().StartIoIrps(), STATUS_PENDING);
        ASSERT_EQ(device_.PendingOn(kBulkInEndpoint), 2);
    }
    void TearDown() override
    {
        WriteShared(dut_->pools().videoState, kPoolStopped);
        device_.abortEndpoint(kBulkInEndpoint);
        kernel::WaitForDispatchIdle();
    }
    void CompleteBulk(const Bytes& bytes)
    {
        ASSERT_TRUE(device_.CompleteNext(kBulkInEndpoint, [&](UsbTransfer& t) {
            // Every bulk transfer must be armed with the fixed re-arm length, and the fed bytes
            // must fit within it.
            ASSERT_EQ(t.length, kBulkRearmLength);
            ASSERT_LE(bytes.size(), t.length);
            if (!bytes.empty()) std::memcpy(t.buffer, bytes.data(), bytes.size());
            t.actualLength = static_cast<std::uint32_t>(bytes.size());
            t.result = UsbResult::Ok;
        }));
        kernel::WaitForDispatchIdle();
        kernel::WaitForDispatchIdle();
    }
};

TEST_F(BulkAssembly, FramesArriveOverBulkTransfersAndTheFrameRateIsMeasured)
{
    const TestFrame f0 = MakeFrame(1, 3000), f1 = MakeFrame(2, 3000);
    const std::array<std::uint8_t, 6> last{3, 0, 0, 0, 0, 0};
    const Bytes stream = StreamOf({f0, f1}, last);
    std::vector<Bytes> frames;
    // The cuts at 10, 4000 and 4500 make four bulk transfers, and two frames finish across them.
    for (const Bytes& transfer : CutAt(stream, {10, 4000, 4500})) {
        CompleteBulk(transfer);
        if (auto frame = Take()) frames.push_back(*frame);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Assembled(f0, f1.header));
    EXPECT_EQ(frames[1], Assembled(f1, last));
    // Every 334th completion reports 10^7 / (frames since the last measurement).
    for (ULONG i = 4; i < kBulkRateCompletions; ++i) CompleteBulk(Bytes(100, 0x10));
    EXPECT_EQ(dut_->usb().GetActualFrameRate(), 10000000 / 2);
}

TEST_F(BulkAssembly, MoreThanTwoThousandEmptyTransfersInsideAFrameAskForAReset)
{
    CompleteBulk(StreamOf({MakeFrame(1, 100)}, {2, 0, 0, 0, 0, 0}));
    // One frame is completed first, so the empty transfers that follow fall inside the next frame.
    for (ULONG i = 0; i < kEmptyBulkLimit; ++i) CompleteBulk(Bytes{});
    EXPECT_EQ(device_.PendingOn(kBulkInEndpoint), 2) << "2000 empty transfers are still tolerated";
    CompleteBulk(Bytes{});
    // Two transfers past the limit leave neither transfer pending and ask for one reset.
    CompleteBulk(Bytes{});
    EXPECT_EQ(device_.PendingOn(kBulkInEndpoint), 0);
    EXPECT_EQ(dut_->usb().resetRequests, 1u);
}

}  // namespace
}  // namespace driver_test
