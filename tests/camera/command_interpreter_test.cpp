// The camera's side of the still-camera command protocol: echoes, results, timing, snapshot answers, faults.
#include "camera/command_interpreter.h"

#include <gtest/gtest.h>

#include "camera/sim_camera.h"
#include "camera/wire_format.h"
#include "camera_host.h"

namespace camera {
namespace {

// The manual clock lets each test decide exactly when the camera's timed answers become ready;
// stored pictures are turned off, so the picture memory starts empty.
struct Commands : ::testing::Test {
    ManualClock clock;
    CameraOptions options = [] {
        CameraOptions o;
        o.storedPictures = false;
        return o;
    }();
    SimCamera camera{clock, options};
    test::CameraHost host{camera, clock};
};

TEST_F(Commands, StatusShowsBusyThenResponseReadyAndReadingTakesReadyBack)
{
    ASSERT_EQ(host.readStatus(), 0);
    std::array<std::uint8_t, 6> packet{command::kGetPictureNum};
    // The packet is written with a raw vendor control request instead of exchange(), so the status
    // can be read while the command is still being worked on.
    ASSERT_TRUE(host.control(0x41, 0x08, command::kCommandSelector, 0, packet).ok());
    EXPECT_EQ(host.readStatus(), command::kBusy);
    // 2000 microseconds of simulated time is enough for this command's answer to become ready.
    clock.advance(Micros{2000});
    EXPECT_EQ(host.readStatus(), command::kResponseReady);
    const auto response = host.readResponse();
    ASSERT_TRUE(response);
    // 0x98 is the command code with bit 7 set, its echo; reading the response clears the ready
    // state, as the next check shows.
    EXPECT_EQ((*response)[0], 0x98);
    EXPECT_EQ(host.readStatus(), 0);
}

TEST_F(Commands, EveryAnsweredCommandEchoesItsCodeWithBit7)
{
    // These codes are all answered; the codes in the next test are only acted on.
    const std::uint8_t codes[] = {0x05, 0x0B, 0x0C, 0x0E, 0x10, 0x11, 0x12, 0x13, 0x16, 0x18, 0x19, 0x1A};
    for (std::uint8_t code : codes) {
        const auto e = host.exchange({code, 0, 0, 0, 0, 0});
        ASSERT_TRUE(e.ok) << int(code);
        EXPECT_EQ(e.response[0], code | 0x80) << int(code);
    }
}

TEST_F(Commands, CommandsWithoutAnswerLeaveNoResponse)
{
    for (std::uint8_t code : {0x14, 0x1B, 0x1E, 0x20, 0x23}) {
        ASSERT_TRUE(host.post({code, 0, 0, 0, 0, 0}));
        // The wait is longer than an answered command needs, so a zero status means no answer
        // rather than a late one.
        clock.advance(Micros{5000});
        EXPECT_EQ(host.readStatus(), 0) << int(code);
    }
}

TEST_F(Commands, SnapshotPressIsAnsweredWith9BeforeTheRealAnswer)
{
    camera.pressSnapshot();
    const auto e = host.exchange({command::kGetPictureNum, 0, 0, 0, 0, 0});
    ASSERT_TRUE(e.ok);
    // exchange() counts each snapshot answer it has to read before the real echo.
    EXPECT_EQ(e.snapshotAnswers, 1u);
    EXPECT_EQ(e.response[0], 0x98);
    // The press is consumed: the next command is answered directly.
    EXPECT_EQ(host.exchange({command::kGetPictureNum, 0, 0, 0, 0, 0}).snapshotAnswers, 0u);
}

TEST_F(Commands, IdleSnapshotPressShowsAsReadyResponse9ForThePoll)
{
    camera.pressSnapshot();
    clock.advance(Micros{1000});
    EXPECT_EQ(host.readStatus(), command::kResponseReady);
    EXPECT_EQ(host.readResponse()->at(0), command::kSnapshotAnswer);
    EXPECT_EQ(host.readStatus(), 0);
    // Reading the 9 during the poll used up the press, so nothing is left for the next exchange.
    EXPECT_EQ(host.exchange({command::kGetPictureNum, 0, 0, 0, 0, 0}).snapshotAnswers, 0u);
}

TEST_F(Commands, StuckBusyBitMakesTheHostGiveUpWithoutSending)
{
    camera.setStuckBusy(true);
    const auto e = host.exchange({command::kGetPictureNum, 0, 0, 0, 0, 0});
    EXPECT_FALSE(e.ok);
    EXPECT_FALSE(e.sent);
    // The host polls the busy bit 500 times and then gives up, so the command is never written.
    EXPECT_EQ(e.busyPolls, 500u);
    camera.setStuckBusy(false);
    EXPECT_TRUE(host.exchange({command::kGetPictureNum, 0, 0, 0, 0, 0}).ok);
}

TEST_F(Commands, ResponseThatNeverBecomesReady)
{
    camera.armFault(Fault::NoResponse);
    const auto e = host.exchange({command::kGetPictureNum, 0, 0, 0, 0, 0});
    EXPECT_TRUE(e.sent);
    EXPECT_FALSE(e.ok);
    // After sending, the host polls for readiness 1000 times and then gives up.
    EXPECT_EQ(e.readyPolls, 1000u);
    EXPECT_TRUE(host.exchange({command::kGetPictureNum, 0, 0, 0, 0, 0}).ok) << "only one command was armed";
}

TEST_F(Commands, WrongEcho)
{
    camera.armFault(Fault::WrongEcho);
    const auto e = host.exchange({command::kErasePictures, 0, 0, 0, 0, 0});
    ASSERT_TRUE(e.ok);
    // 0x85 would be the correct echo of kErasePictures, as the lost-command test below shows.
    EXPECT_NE(e.response[0], 0x85);
}

TEST_F(Commands, CommandWrittenWhileBusyIsLost)
{
    std::array<std::uint8_t, 6> erase{command::kErasePictures};
    ASSERT_TRUE(host.control(0x41, 0x08, command::kCommandSelector, 0, erase).ok());
    std::array<std::uint8_t, 6> count{command::kGetPictureNum};
    ASSERT_TRUE(host.control(0x41, 0x08, command::kCommandSelector, 0, count).ok());
    // The second write arrives while the camera is busy and is dropped, so after 50 ms the only
    // answer is the erase echo 0x85.
    clock.advance(Micros{50'000});
    EXPECT_EQ(host.readResponse()->at(0), 0x85);
}

TEST_F(Commands, SensorAndControllerRegisterCommands)
{
    host.command(command::kSensorRegWrite, 0x10, 0x07);
    EXPECT_EQ(camera.sensorRegister(0x10), 0x07);
    EXPECT_EQ(host.command(command::kSensorRegRead, 0x10)[0], 0x07);
    // Sensor register 0x13 was never written, so it returns the value the simulated camera starts
    // with.
    EXPECT_EQ(host.command(command::kSensorRegRead, 0x13)[0], 0x63);

    host.command(command::kAsicRegWrite, 0x35, 0x01, 0x5A);
    // The controller address is built with p2 as the high byte and p1 as the low byte: 0x35 and
    // 0x01 give 0x135.
    EXPECT_EQ(camera.controllerRegister(0x135), 0x5A);
    EXPECT_EQ(host.command(command::kAsicRegRead, 0x35, 0x01)[0], 0x5A);
    EXPECT_EQ(host.command(command::kAsicRegRead, 0x34, 0x01)[0], 0xA1);
}

TEST_F(Commands, MultiByteWritesFillConsecutiveRegisters)
{
    // The four data bytes go to 0x12C through 0x12F, since the one-byte address 0x2C maps to
    // controller address 0x12C.
    ASSERT_TRUE(host.post({command::kAsic4ByteWrite, 0x2C, 1, 2, 14, 11}));
    const std::array<std::uint8_t, 4> window{1, 2, 14, 11};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camera.controllerRegister(static_cast<std::uint16_t>(0x12C + i)), window[i]);
    // Command 0x21 writes two bytes, 0x28 and 0x1E, to 0x125 and 0x126.
    ASSERT_TRUE(host.post({0x21, 0x25, 0x28, 0x1E, 0, 0}));
    EXPECT_EQ(camera.controllerRegister(0x125), 0x28);
    EXPECT_EQ(camera.controllerRegister(0x126), 0x1E);

    // Command 0x1D writes three sensor bytes starting at register 0x04.
    ASSERT_TRUE(host.post({0x1D, 0x04, 0x0A, 0x2B, 0x33, 0}));
    EXPECT_EQ(camera.sensorRegister(0x04), 0x0A);
    EXPECT_EQ(camera.sensorRegister(0x05), 0x2B);
    EXPECT_EQ(camera.sensorRegister(0x06), 0x33);
    EXPECT_EQ(camera.sensorRegister(0x07), 0x09) << "one byte beyond the 3-byte write stays";
    // Command 0x1B writes a single sensor byte, so 0x77 is ignored and register 0x11 stays 0.
    ASSERT_TRUE(host.post({0x1B, 0x10, 0x05, 0x77, 0, 0}));
    EXPECT_EQ(camera.sensorRegister(0x10), 0x05);
    EXPECT_EQ(camera.sensorRegister(0x11), 0x00);
}

TEST_F(Commands, ResolutionModeAndQuit)
{
    // Alternate 7 is selected before streaming starts; dual mode 1 turns on camera mode, but video
    // waits for a resolution.
    host.configure(7);
    host.command(command::kDualModeSetting, 1);
    EXPECT_TRUE(camera.pcCameraMode());
    EXPECT_FALSE(camera.streaming()) << "no resolution yet";
    const auto r = host.command(command::kSetResolution, 2);
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r[1], 255) << "picture memory empty";
    EXPECT_TRUE(camera.streaming());
    // Resolution code 2 leaves 1 in bits 4 and 5 of controller register 0x128.
    EXPECT_EQ((camera.controllerRegister(0x128) >> 4) & 3, 1);
    ASSERT_TRUE(host.post({command::kQuitAP, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(camera.streaming());
    host.command(command::kSetResolution, 0);
    EXPECT_FALSE(camera.streaming()) << "code 0 is the still-camera path";
}

TEST_F(Commands, InformationBlock16LengthThenBlockOnBulk)
{
    host.configure(0);
    const auto r = host.command(command::kGetInfo, 16);
    // The block length is little-endian in result bytes 0 and 1.
    const std::size_t length = r[0] | r[1] << 8;
    ASSERT_EQ(length, 16u);
    std::vector<std::uint8_t> block(length);
    // The block itself is read straight from the camera's bulk-in endpoint.
    const TransferResult t = camera.bulkIn(endpoint::kBulkIn, block);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.length, 16u);
    EXPECT_EQ(block[0], 'Z');
    EXPECT_EQ(block[15], 0x01) << "major version last";
    // Block number 3 is unknown, so it reports length 0.
    EXPECT_EQ(host.command(command::kGetInfo, 3)[0], 0) << "unknown block: length 0";
}

}  // namespace
}  // namespace camera
