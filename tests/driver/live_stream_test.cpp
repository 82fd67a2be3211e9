// Frames assembled from the simulated camera's live stream decode to what the camera rendered, none lost.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camera/command_interpreter.h"
#include "camera_host.h"
#include "camera/sim_usb_backend.h"
#include "transport_fixture.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;

// One still-camera command through the controller registers: send, wait for the answer, read it.
std::optional<camera::CommandResponse> Command(USBDEV& usb, camera::CommandPacket packet)
{
    if (!usb.ASIC_Communication(1, camera::command::kPacketBytes, camera::command::kCommandSelector, packet.data())) {
        return std::nullopt;
    }
    for (int i = 0; i < 1000; ++i) {
        UCHAR status = 0;
        if (!usb.ASIC_Communication(0, 1, camera::command::kStatusSelector, &status)) return std::nullopt;
        if (status & camera::command::kResponseReady) {
            camera::CommandResponse response{};
            if (!usb.ASIC_Communication(0, camera::command::kResponseBytes, camera::command::kResponseSelector,
                                        response.data())) {
                return std::nullopt;
            }
            return response;
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

TEST(LiveStream, AssembledFramesDecodeToTheRenderedFramesWithNoneLost)
{
    camera::CameraOptions options;
    options.storedPictures = false;
    kernel::SimUsbBackend backend(options);
    DeviceUnderTest dut(backend);
    dut.PrepareRun();
    auto mode = Command(dut.usb(), {camera::command::kDualModeSetting, 1});
    ASSERT_TRUE(mode);
    EXPECT_EQ((*mode)[0], 0x80 | camera::command::kDualModeSetting);
    // 160 x 120: many frames in little time.
    auto resolution = Command(dut.usb(), {camera::command::kSetResolution, 4});
    ASSERT_TRUE(resolution);
    ASSERT_TRUE(backend.camera().streaming());
    ASSERT_EQ(dut.pools().StartIoIrps(), STATUS_PENDING);

    constexpr int kFrames = 200;
    int frames = 0;
    int decodedFrames = 0;
    ULONG missedByReader = 0;
    ULONG previous = 0;
    std::uint8_t previousCamera = 0;
    // Generous: under ThreadSanitizer on a loaded machine the camera renders a few frames a second.
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (frames < kFrames && std::chrono::steady_clock::now() < deadline) {
        LONGLONG time;
        ULONG length, quality, sequence;
        UCHAR* buffer = dut.usb().FrameBufGet(&time, &length, &quality, &sequence);
        if (buffer == nullptr) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        const std::vector<std::uint8_t> frame(buffer, buffer + length);
        dut.usb().FrameBufRet();
        ASSERT_GT(frame.size(), 12u);
        // The trailer's first byte is the camera's frame number: the driver's and the camera's
        // numbering advance together, so the assembly published every frame the camera sent.
        const std::uint8_t cameraSequence = frame[frame.size() - 6];
        if (frames > 0) {
            EXPECT_EQ(static_cast<std::uint8_t>(cameraSequence - previousCamera),
                      static_cast<std::uint8_t>(sequence - previous))
                << "the assembly lost a frame";
            // A reader that comes late finds a newer frame: the ring keeps the newest by design.
            missedByReader += sequence - previous - 1;
        }
        previous = sequence;
        previousCamera = cameraSequence;
        ++frames;
        camera::SentFrame sent;
        // The first frame may have begun before the pool started.
        if (frames == 1) continue;
        camera::SentFrame newest;
        ASSERT_TRUE(backend.camera().lastSentFrame(newest));
        const std::uint32_t full = newest.sequence - static_cast<std::uint8_t>(newest.sequence - cameraSequence);
        ASSERT_TRUE(backend.camera().sentFrame(full, sent)) << "frame " << full << " left the camera's history";
        const std::span<const std::uint8_t> data(frame.data() + 6, frame.size() - 12);
        const auto decoded = camera::test::decode(data, sent.decoded.width, sent.decoded.height, sent.compressed);
        ASSERT_TRUE(decoded) << "frame " << sent.sequence;
        EXPECT_EQ(frame.size(), sent.bytes + 12) << "header, data and next header, nothing else";
        EXPECT_TRUE(*decoded == sent.decoded) << "frame " << sent.sequence;
        ++decodedFrames;
    }
    EXPECT_EQ(frames, kFrames) << missedByReader << " frames were overwritten before the reader came";
    EXPECT_EQ(decodedFrames, frames - 1);
    EXPECT_EQ(dut.usb().overflowPackets, 0u);
    EXPECT_EQ(dut.usb().resetRequests, 0u);
    EXPECT_EQ(dut.pools().StopIoIrps(), STATUS_SUCCESS);
    EXPECT_EQ(dut.bus().PendingTransfers(), 0);
}

}  // namespace
}  // namespace driver_test
