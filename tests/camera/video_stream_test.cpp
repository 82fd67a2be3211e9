// Live video from the camera's side: packetising, frame layout, timing, exposure flags and statistics.
#include "camera/video_stream.h"

#include <gtest/gtest.h>

#include "camera/sim_camera.h"
#include "camera/wire_format.h"
#include "camera_host.h"

namespace camera {
namespace {

// Each case gets a fresh camera on a manual clock, so simulated time moves only when run() or the
// test moves it.
struct LiveVideo : ::testing::Test {
    ManualClock clock;
    CameraOptions options = [] {
        CameraOptions o;
        o.storedPictures = false;
        return o;
    }();
    SimCamera camera{clock, options};
    test::CameraHost host{camera, clock};
    // Splits the fed payloads into frames at the markers; each frame's trailer holds the header
    // bytes that follow it.
    test::FrameCutter cutter;
    // The bus frame of the newest run() step, kept so a test can read a second packet in that same
    // bus frame.
    std::uint64_t busFrame = 0;
    // Largest payload seen over all run() calls; it stays 0 while the camera sends only empty
    // packets.
    std::size_t largestPacket = 0;

    // Runs the bus for `ms` frames, one video packet each.
    void run(int ms)
    {
        // 1023 bytes holds the largest packet these tests expect, so no read is cut short.
        std::vector<std::uint8_t> packet(1023);
        for (int i = 0; i < ms; ++i) {
            // The next whole millisecond after now. From 0 µs busFrame is 1 and the clock moves to
            // 1000 µs; from 1500 µs it is 2 and the clock moves to 2000 µs. Each step is therefore
            // one bus frame.
            busFrame = static_cast<std::uint64_t>(clock.now().count() / 1000) + 1;
            clock.set(Micros{static_cast<long long>(busFrame) * 1000});
            const TransferResult r = camera.isochronousIn(endpoint::kVideoIso, busFrame, packet);
            ASSERT_TRUE(r.ok());
            largestPacket = std::max(largestPacket, r.length);
            // Only the r.length bytes the camera wrote are fed; the rest of the buffer holds old
            // data.
            cutter.feed(std::span(packet).first(r.length));
        }
    }
    void writeSensor(std::uint8_t address, std::uint8_t value)
    {
        host.command(command::kSensorRegWrite, address, value);
    }
};

TEST_F(LiveVideo, NothingIsSentBeforeModeResolutionAndAlternate)
{
    // After each setting the bus runs for 300 ms. Only once the resolution is also set does any
    // packet carry data.
    host.configure(7);
    run(300);
    EXPECT_EQ(largestPacket, 0u);
    host.command(command::kDualModeSetting, 1);
    run(300);
    EXPECT_EQ(largestPacket, 0u);
    host.command(command::kSetResolution, 4);
    run(300);
    EXPECT_GT(largestPacket, 0u);
}

TEST_F(LiveVideo, FramesCutAtMarkersAreExactlyTheRenderedMosaicWithStatisticsInTheNextHeader)
{
    // Code 4 gives 160-pixel frames (see the size rule below), sent uncompressed on alternate 7.
    host.startVideo(4, 7, false);
    run(600);
    ASSERT_GE(cutter.frames().size(), 4u);
    EXPECT_EQ(largestPacket, 1023u);
    for (const auto& frame : cutter.frames()) {
        SentFrame sent;
        // trailer[0] is the sequence number used to look up the camera's record of the sent frame.
        ASSERT_TRUE(camera.sentFrame(frame.trailer[0], sent)) << int(frame.trailer[0]);
        EXPECT_FALSE(sent.compressed);
        ASSERT_EQ(sent.decoded.width, 160);
        EXPECT_EQ(frame.data, sent.decoded.samples) << "frame " << sent.sequence;
        EXPECT_NE(frame.trailer[1] & header_flag::kFrameFull, 0);
        // The statistics are little-endian, and << binds tighter than |, so this reads low | high
        // << 8. aewY is divided by 128 and capped, so any aewY above 0xFFFF * 128 = 8388480 reads
        // back as 0xFFFF.
        EXPECT_EQ(frame.trailer[2] | frame.trailer[3] << 8,
                  std::min<std::uint32_t>(sent.statistics.aewY / 128, 0xFFFF));
        EXPECT_EQ(frame.trailer[4] | frame.trailer[5] << 8, sent.statistics.aeY / 512);
    }
}

TEST_F(LiveVideo, CompressedFramesDecodeToExactlyTheRenderedMosaicAtEverySize)
{
    // The width is 640 >> (code / 2): code 1 gives 640, code 2 gives 320 and code 4 gives 160.
    for (std::uint8_t code : {1, 2, 4}) {
        host.startVideo(code, 7, true);
        // A new cutter for each size, so frames of the previous size are not checked against this
        // size's records.
        cutter = test::FrameCutter{};
        run(700);
        ASSERT_GE(cutter.frames().size(), 2u) << "code " << int(code);
        for (const auto& frame : cutter.frames()) {
            SentFrame sent;
            ASSERT_TRUE(camera.sentFrame(frame.trailer[0], sent));
            ASSERT_TRUE(sent.compressed);
            EXPECT_EQ(sent.decoded.width, 640 >> (code / 2));
            EXPECT_LT(frame.data.size(), sent.decoded.samples.size() / 2) << "compression pays";
            const auto decoded = test::decode(frame.data, sent.decoded.width, sent.decoded.height, true);
            ASSERT_TRUE(decoded) << "frame " << sent.sequence;
            EXPECT_TRUE(*decoded == sent.decoded) << "frame " << sent.sequence;
        }
        // Ends this size's video with kQuitAP before the loop starts the next size.
        ASSERT_TRUE(host.post({command::kQuitAP, 0, 0, 0, 0, 0}));
    }
}

TEST_F(LiveVideo, PacketsNeverExceedTheAlternateAndOnlyOneCarriesDataPerBusFrame)
{
    host.startVideo(4, 2, false);
    run(500);
    EXPECT_EQ(largestPacket, 256u);
    std::vector<std::uint8_t> packet(1023);
    // A second read in a bus frame that was already served must succeed but carry nothing.
    const TransferResult again = camera.isochronousIn(endpoint::kVideoIso, busFrame, packet);
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(again.length, 0u);
}

TEST_F(LiveVideo, FrameRateFollowsTheSensorFrameTime)
{
    host.startVideo(4, 7, false);
    run(1000);
    // 84 ms frames give 1000 / 84 ≈ 11.9 frames in the first second, within 1.5.
    const std::uint64_t atDefault = camera.framesSent();  // 84 ms frames
    EXPECT_NEAR(static_cast<double>(atDefault), 1000 / 84.0, 1.5);

    // Twice the frame length: LinePerFrm 971 = 0x0F << 6 | 0x0B.
    writeSensor(0x04, 0x0F);
    writeSensor(0x05, 0x0B);
    // Writing 0x01 to 0x11 is the strobe that makes the written registers take effect, as the
    // exposure case below shows.
    writeSensor(0x11, 0x01);
    run(2000);
    // Only frames sent in the 2 s after the change count: 168 ms frames give about 5.95 a second.
    const double perSecond = (camera.framesSent() - atDefault) / 2.0;
    EXPECT_NEAR(perSecond, 1000 / 168.0, 1.0);
}

TEST_F(LiveVideo, FrameTimingsGiveTheReadoutAndTheBusFrameOfTheLastByte)
{
    // At 1023 bytes a ms, 19200 bytes need 19 packets, so a frame is out about 19 ms after its
    // readout.
    host.startVideo(4, 7, false);  // 160 x 120 raw: 19200 data bytes + marker and header at 1023 bytes per ms
    run(600);
    const std::vector<FrameTiming> timings = camera.frameTimings();
    ASSERT_GE(timings.size(), 4u);
    for (const FrameTiming& timing : timings) {
        const Micros busTime = clock.now() - timing.readoutAt;
        // A frame read out less than 19 ms ago cannot have all its bytes sent, so it must have no
        // sentAt.
        if (busTime < Micros{19000}) {
            EXPECT_FALSE(timing.sentAt) << "frame " << timing.sequence << " cannot be out yet";
            continue;
        }
        ASSERT_TRUE(timing.sentAt) << "frame " << timing.sequence;
        EXPECT_GE(*timing.sentAt - timing.readoutAt, Micros{18000}) << "frame " << timing.sequence;
        EXPECT_LE(*timing.sentAt - timing.readoutAt, Micros{21000}) << "frame " << timing.sequence;
    }
    EXPECT_EQ(timings.back().sequence, camera.framesSent());
}

TEST_F(LiveVideo, FrameRateIsLimitedByBusBandwidth)
{
    // 76800 bytes at 128 bytes a ms take 600 ms per frame. So 3000 ms send at most 3000 / 600 + 1
    // = 6 frames, and frames read out in the meantime are dropped.
    host.startVideo(2, 1, false);  // 320 x 240 raw = 76800 bytes at 128 bytes per ms
    run(3000);
    const auto frames = camera.framesSent();
    EXPECT_LE(frames, 3000u / 600 + 1);
    EXPECT_GE(frames, 4u);
    EXPECT_GT(camera.framesDropped(), 20u);
    ASSERT_FALSE(cutter.frames().empty());
    EXPECT_EQ(cutter.frames().front().data.size(), 76800u);
}

TEST_F(LiveVideo, NewExposureTakesEffectAtAFrameBoundaryAfterTheStrobeAndIsFlagged)
{
    host.startVideo(4, 7, false);
    run(400);
    SentFrame before;
    ASSERT_TRUE(camera.lastSentFrame(before));
    // Ny 243 (0x0E bit 0 = 1, 0x0F = 121) halves the exposed lines (485 - Ny + 1).
    writeSensor(0x0E, 0x01);
    writeSensor(0x0F, 121);
    run(200);
    SentFrame unchanged;
    ASSERT_TRUE(camera.lastSentFrame(unchanged));
    EXPECT_EQ(unchanged.settings.ny, 1) << "no strobe yet";
    EXPECT_EQ(unchanged.flags & header_flag::kExposureApplied, 0);

    writeSensor(0x11, 0x01);
    run(300);
    std::vector<SentFrame> after;
    // The three frames after the last one sent before the strobe: the one being exposed, the first
    // with the new settings, and the one after that.
    for (std::uint32_t seq = unchanged.sequence + 1; seq <= unchanged.sequence + 3; ++seq) {
        SentFrame f;
        ASSERT_TRUE(camera.sentFrame(seq, f));
        after.push_back(f);
    }
    // The frame being exposed at the strobe still has the old values.
    EXPECT_EQ(after[0].settings.ny, 1);
    EXPECT_EQ(after[1].settings.ny, 243);
    EXPECT_NE(after[1].flags & header_flag::kExposureApplied, 0);
    EXPECT_EQ(after[1].flags & header_flag::kGainApplied, 0);
    EXPECT_EQ(after[2].flags & header_flag::kExposureApplied, 0) << "only the first frame says so";
    // Brightness must scale with the exposure time within 0.05; about half the lines should give
    // about half the mean.
    EXPECT_NEAR(static_cast<double>(after[1].statistics.aeY) / before.statistics.aeY,
                after[1].exposure.exposureSeconds / before.exposure.exposureSeconds, 0.05);

    // 0x10 = 8 with a strobe, which the checks below expect to read back as gain 2.0.
    writeSensor(0x10, 8);
    writeSensor(0x11, 0x01);
    run(300);
    SentFrame gained;
    bool flagged = false;
    // Scans forward from after[2] until a frame has the gain flag, or until no frame is recorded
    // for the next sequence.
    for (std::uint32_t seq = after[2].sequence + 1; camera.sentFrame(seq, gained); ++seq)
        if (gained.flags & header_flag::kGainApplied) {
            flagged = true;
            EXPECT_DOUBLE_EQ(gained.exposure.gain, 2.0);
            EXPECT_NEAR(static_cast<double>(gained.statistics.aeY) / after[1].statistics.aeY, 2.0, 0.1);
            break;
        }
    EXPECT_TRUE(flagged);
}

// The host writes a new exposure, waits for the next frame boundary and then writes the gain:
// both arrive in the same frame, whose header carries both flags.
TEST_F(LiveVideo, GainWrittenAFrameAfterTheExposureArrivesWithItInOneFrame)
{
    host.startVideo(4, 7, false);
    run(400);
    SentFrame before;
    ASSERT_TRUE(camera.lastSentFrame(before));
    writeSensor(0x0E, 0x01);
    writeSensor(0x0F, 121);
    writeSensor(0x11, 0x01);
    // Each frame boundary either sends or drops a frame, so this sum grows by one at every
    // boundary.
    const std::uint64_t boundaries = camera.framesSent() + camera.framesDropped();
    // Steps one ms at a time, for at most 400 ms, until the sum grows. The gain is then written
    // just after the boundary that took the exposure.
    for (int ms = 0; ms < 400 && camera.framesSent() + camera.framesDropped() == boundaries; ++ms) run(1);
    ASSERT_GT(camera.framesSent() + camera.framesDropped(), boundaries);
    writeSensor(0x10, 8);
    writeSensor(0x11, 0x01);
    run(400);
    SentFrame frame;
    // The first frame with Ny 243 took the exposure. If the scan runs past the recorded frames,
    // frame keeps its last value and the ASSERT below fails.
    std::uint32_t seq = before.sequence + 1;
    while (camera.sentFrame(seq, frame) && frame.settings.ny != 243) ++seq;
    ASSERT_EQ(frame.settings.ny, 243);
    EXPECT_DOUBLE_EQ(frame.exposure.gain, 2.0) << "the gain came with the exposure";
    EXPECT_NE(frame.flags & header_flag::kExposureApplied, 0);
    EXPECT_NE(frame.flags & header_flag::kGainApplied, 0);
    // Half the exposed lines at twice the gain: about the same brightness.
    EXPECT_NEAR(static_cast<double>(frame.statistics.aeY) / before.statistics.aeY, 1.0, 0.1);
}

TEST_F(LiveVideo, BulkPipeCarriesTheStreamWhenReadInsteadOfIsochronous)
{
    // Alternate 0 gives the isochronous pipe no bandwidth, so the stream goes through the bulk
    // pipe.
    host.startVideo(4, 0, false);
    std::vector<std::uint8_t> buffer(4096);
    for (int ms = 0; ms < 400; ++ms) {
        // run() is not used here, so the clock is moved by hand, one ms per read.
        clock.advance(Micros{1000});
        const TransferResult r = camera.bulkIn(endpoint::kBulkIn, buffer);
        ASSERT_TRUE(r.ok());
        cutter.feed(std::span(buffer).first(r.length));
    }
    ASSERT_GE(cutter.frames().size(), 2u);
    SentFrame sent;
    ASSERT_TRUE(camera.sentFrame(cutter.frames()[0].trailer[0], sent));
    EXPECT_EQ(cutter.frames()[0].data, sent.decoded.samples);
}

TEST_F(LiveVideo, SameSeedSameStream)
{
    host.startVideo(4, 7, false);
    run(300);
    ManualClock clock2;
    SimCamera twin{clock2, options};
    test::CameraHost host2{twin, clock2};
    host2.startVideo(4, 7, false);
    SentFrame a, b;
    ASSERT_TRUE(camera.sentFrame(1, a));
    std::vector<std::uint8_t> packet(1023);
    // The twin is driven by bus frame numbers alone, until its frame 1 is recorded or 399 bus
    // frames have passed.
    for (std::uint64_t f = 1; !twin.sentFrame(1, b) && f < 400; ++f) twin.isochronousIn(endpoint::kVideoIso, f, packet);
    ASSERT_TRUE(twin.sentFrame(1, b));
    EXPECT_EQ(a.decoded, b.decoded);
}

}  // namespace
}  // namespace camera
