// The command channel, the transfer rules and the camera programming against the simulated camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "camera/fault_injector.h"
#include "control_fixture.h"
#include "driver/usbdev.h"

namespace driver_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using CommandChannel = CameraControlFixture;

TEST_F(CommandChannel, SnapshotAnswerRaisesTheFlagOnceAndTheCommandIsSentAgain)
{
    camera::StoredItem item;
    item.type = 1;
    item.bytes.assign(100, 0x55);
    ASSERT_TRUE(cam().storeItem(item));
    ASSERT_TRUE(cam().storeItem(item));
    // Two stored items and a pressed button set up the count query.
    cam().pressSnapshot();
    ULONG count = 0;
    ASSERT_TRUE(control().Command_GetPictureNum(count));
    EXPECT_EQ(count, 2u);
    // The answer echoes the command in its first byte; the button event sets the device's snapshot
    // flag.
    EXPECT_EQ(control().GetResponse()[0], 0x98);
    EXPECT_EQ(dut.usb().snapshotFlag, 1);
    // Consumed by its reader; a second command sees no button event.
    dut.usb().snapshotFlag = 0;
    ASSERT_TRUE(control().Command_GetPictureNum(count));
    EXPECT_EQ(dut.usb().snapshotFlag, 0);
}

TEST_F(CommandChannel, PacketsAndAnswers)
{
    // The controller address at its full width; the packet carries its low byte.
    const UCHAR data[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    // Command byte for a four-byte write, then the low byte 0x2C of address 0x12C, then the four
    // data bytes in order.
    const UCHAR asicWrite[6] = {0x23, 0x2C, 0xA1, 0xB2, 0xC3, 0xD4};
    ASSERT_TRUE(control().Command_Asic4ByteWrite(0x12C, data));
    EXPECT_EQ(std::memcmp(control().GetCommandPacket(), asicWrite, 6), 0);
    // The initializer-list overload must build the same packet.
    ASSERT_TRUE(control().Command_Asic4ByteWrite(0x12C, {0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(std::memcmp(control().GetCommandPacket(), asicWrite, 6), 0);
    // A list shorter than the write is refused.
    EXPECT_FALSE(control().Command_Asic4ByteWrite(0x12C, {0xA1, 0xB2}));  // fewer bytes than the write

    camera::StoredItem small;
    small.type = 1;
    small.bytes.assign(64, 1);
    camera::StoredItem big;
    big.type = 2;
    big.bytes.assign(153600, 2);
    ASSERT_TRUE(cam().storeItem(small));
    ASSERT_TRUE(cam().storeItem(small));
    ASSERT_TRUE(cam().storeItem(big));
    ULONG size = 0;
    // Item indexes start at 1: index 3 is the third item stored, the large one.
    ASSERT_TRUE(control().Command_GetOnePicture(3, size));
    // The fetch packet carries the index in its second byte.
    const UCHAR fetch[6] = {0x1A, 0x03, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(control().GetCommandPacket(), fetch, 6), 0);
    // After the answer code the size follows low byte first: 0x00, 0x58, 0x02 is 0x025800, which
    // is 153600.
    const UCHAR answer[4] = {0x9A, 0x00, 0x58, 0x02};
    EXPECT_EQ(std::memcmp(control().GetResponse(), answer, 4), 0);
    EXPECT_EQ(size, 153600u);

    UCHAR type = 0;
    ASSERT_TRUE(control().Command_GetPictureTypeInIdx(3, type));
    EXPECT_EQ(type, 2);
    ULONG count = 0;
    ASSERT_TRUE(control().Command_GetPictureNum(count));
    EXPECT_EQ(count, 3u);
    // Erase with 0 removes all three stored items.
    ASSERT_TRUE(control().Command_ErasePictures(0));
    ASSERT_TRUE(control().Command_GetPictureNum(count));
    EXPECT_EQ(count, 0u);

    // Writes then reads back one controller register and one sensor register, each through its own
    // command.
    ASSERT_TRUE(control().Command_ASIC_RAMRegByteWrite(0x135, 0x5A));
    UCHAR value = 0;
    ASSERT_TRUE(control().Command_ASIC_RAMRegByteRead(0x135, value));
    EXPECT_EQ(value, 0x5A);
    ASSERT_TRUE(control().Command_IIC_SensorRegByteWrite(0x10, 0x07));
    ASSERT_TRUE(control().Command_IIC_SensorRegByteRead(0x10, value));
    EXPECT_EQ(value, 0x07);
    const UCHAR sensorData[2] = {0x11, 0x22};
    // The two bytes land in consecutive sensor registers, 0x0C then 0x0D.
    ASSERT_TRUE(control().Command_Sensor2ByteWrite(0x0C, sensorData));
    EXPECT_EQ(cam().sensorRegister(0x0C), 0x11);
    EXPECT_EQ(cam().sensorRegister(0x0D), 0x22);

    ASSERT_TRUE(control().Command_DualModeSetting(1));
    UCHAR b = 0;
    USHORT w = 0;
    // Setting the resolution makes the simulated camera start streaming; QuitAP then ends the
    // session.
    ASSERT_TRUE(control().Command_SetResolution(1, b, w));
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(cam().streaming());
    ASSERT_TRUE(control().Command_QuitAP());
}

TEST_F(CommandChannel, WrongEchoFailsAndLeavesTheOutValueAlone)
{
    // The fault makes the camera answer with the wrong first byte; count starts at 77 to show a
    // failed command leaves the out value untouched.
    cam().armFault(camera::Fault::WrongEcho);
    ULONG count = 77;
    EXPECT_FALSE(control().Command_GetPictureNum(count));
    EXPECT_EQ(count, 77u);
    EXPECT_NE(control().GetResponse()[0], 0x98);
    cam().armFault(camera::Fault::WrongEcho);
    // The erase command fails the same way, so the check is not limited to the count query.
    EXPECT_FALSE(control().Command_ErasePictures(0));
    EXPECT_NE(control().GetResponse()[0], 0x85);
}

TEST_F(CommandChannel, BusyAndMissingAnswerGiveUpInBoundedTime)
{
    // A camera that stays busy must make the command fail only after at least 500 ms of retries,
    // and well within 10 s.
    cam().setStuckBusy(true);
    auto start = Clock::now();
    ULONG count = 0;
    EXPECT_FALSE(control().Command_GetPictureNum(count));
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 10s);
    // A command without an answer gives up too instead of waiting for ever.
    const UCHAR data[1] = {0};
    start = Clock::now();
    // A write with no answer byte waits at least a second before failing.
    EXPECT_FALSE(control().Command_Asic1ByteWrite(0x35, data));
    elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_LT(elapsed, 10s);
    cam().setStuckBusy(false);

    // The camera takes the command but never answers; the wait is again bounded.
    cam().armFault(camera::Fault::NoResponse);
    start = Clock::now();
    EXPECT_FALSE(control().Command_GetPictureNum(count));
    elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_LT(elapsed, 10s);
}

// Runs on the raw fake USB device to see which control transfers are actually sent.
TEST(CommandChannelWire, BusyCommandSendsNothing)
{
    kernel::testing::FakeUsbDevice device;
    LoadCamera(device);
    // Register 1 reading 0x01 means busy for the whole test.
    device.registers[1] = 0x01;  // busy for ever
    DeviceUnderTest dut(device);
    ASSERT_EQ(dut.ext().fbproc->InitColorObject(), 1);
    ULONG count = 0;
    EXPECT_FALSE(dut.ext().fbproc->control->Command_GetPictureNum(count));
    // Command packets go out as control transfers with wValue 2, so none may appear while the
    // camera is busy.
    for (const auto& c : device.Controls()) EXPECT_NE(c.setup.wValue, 2) << "a command packet was written";
}

using TransferRules = CameraControlFixture;

TEST_F(TransferRules, DirectPathSplitsIntoFourAndRemainder)
{
    // Fills the six controller fields from 0x12A to 0x12F with 0x11 to 0x16, so each register's
    // expected value is 0x11 plus its offset.
    CAsic& asic = *control().GetAsic();
    asic.Reg12ASix = 0x11;
    asic.Reg12BFive = 0x12;
    asic.WindowLeft = 0x13;
    asic.WindowTop = 0x14;
    asic.WindowRight = 0x15;
    asic.WindowBottom = 0x16;
    struct Case {
        USHORT address, count;
        UCHAR lastCode, lastAddress;
    };
    // Counts above four split into a four-byte write plus the rest, and the last packet's code is
    // 0x20 plus its length minus one: 6 ends with two bytes at 0x2E (0x21), 5 with one byte at
    // 0x2E (0x20), and 3 goes out whole at 0x2A (0x22).
    for (const Case& c : {Case{0x12A, 6, 0x21, 0x2E}, Case{0x12A, 5, 0x20, 0x2E}, Case{0x12A, 3, 0x22, 0x2A}}) {
        ASSERT_EQ(control().WriteToAsic(kCtlWriteDirect, c.address, c.count), 1) << c.count;
        EXPECT_EQ(control().GetCommandPacket()[0], c.lastCode) << c.count;
        EXPECT_EQ(control().GetCommandPacket()[1], c.lastAddress) << c.count;
        // Every byte must reach the simulated controller, not only the last packet.
        for (USHORT i = 0; i < c.count; ++i) EXPECT_EQ(cam().controllerRegister(c.address + i), 0x11 + i) << c.count;
    }
    // Count 0 to the sensor sends nothing.
    const UCHAR before = control().GetCommandPacket()[0];
    // A zero count succeeds without writing a packet, so the last packet stays unchanged.
    EXPECT_EQ(control().WriteToSensor(kCtlWriteDirect, 0x02, 0), 1);
    EXPECT_EQ(control().GetCommandPacket()[0], before);
    // A range beyond the image is refused without a transfer.
    EXPECT_EQ(control().WriteToAsic(kCtlWriteDirect, 0x13E, 4), 0);
    EXPECT_EQ(control().WriteToSensor(kCtlWriteDirect, 0x17, 4), 0);
}

TEST_F(TransferRules, PerBytePathsStopOrContinueAfterAFailure)
{
    CAsic& asic = *control().GetAsic();
    asic.Reg120Low = 5;
    asic.Reg121Low = 6;
    // The fault hits the first byte only.
    cam().armFault(camera::Fault::WrongEcho);  // the first byte's answer is wrong
    // The per-byte controller path returns 0 and stops, so 0x121 keeps its reset value.
    EXPECT_EQ(control().WriteToAsic(kCtlWritePerByte, 0x120, 2), 0);
    EXPECT_EQ(cam().controllerRegister(0x121), 0) << "stopped after the failed byte";

    CSensor_PAS106& sensor = *control().GetSensor();
    sensor.GlobalGain = 9;
    sensor.Reg12Low = 3;
    cam().armFault(camera::Fault::WrongEcho);
    // The per-byte sensor path keeps going after a failure, and its result comes from the last
    // byte alone.
    EXPECT_EQ(control().WriteToSensor(kCtlWritePerByte, 0x10, 3), 1) << "the last byte decides";
    EXPECT_EQ(cam().sensorRegister(0x12), 3) << "continued after the failed byte";
}

using Programming = CameraControlFixture;

TEST_F(Programming, InitialisationAndFormatSetupLeaveTheCameraAsProgrammed)
{
    // Controller and sensor initialisation must both succeed before their register values are
    // checked.
    ASSERT_EQ(control().InitialAsic(), 1);
    ASSERT_EQ(control().InitialSensor(), 1);
    EXPECT_EQ(cam().sensorRegister(0x03), 0x5D);
    EXPECT_EQ(cam().sensorRegister(0x05), 0x25);
    EXPECT_EQ(cam().controllerRegister(0x134), 0xA1);
    ASSERT_EQ(control().SetVideoFormat(0), 1);
    // Format 0 programs the window registers 0x12C to 0x12F with these four bytes.
    const UCHAR window[4] = {0x02, 0x03, 0x0F, 0x0C};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cam().controllerRegister(0x12C + i), window[i]);
    EXPECT_EQ(cam().controllerRegister(0x125), 0x28);
    EXPECT_EQ(cam().controllerRegister(0x126), 0x1E);
    EXPECT_EQ(cam().controllerRegister(0x129) >> 4, 4);
    EXPECT_EQ(cam().sensorRegister(0x02), 5);
    // Format 0 runs with divider 5 and a frame time of 84; format 1 below gives divider 2 and 34.
    EXPECT_EQ(control().GetActualFrameTime(), 84);

    // Compress mode 9 sets sensor divider 10 and bit 0 of 0x134.
    ASSERT_TRUE(control().SetCompressMode(9));
    EXPECT_EQ(cam().sensorRegister(0x02), 10);
    EXPECT_EQ(cam().controllerRegister(0x134) & 1, 1);

    // An unknown format changes nothing.
    UCHAR asicBefore[kAsicRegisterCount];
    // The shadow fields are serialised into the register buffer before each snapshot, so the two
    // copies compare the fields themselves.
    control().GetAsic()->SaveSettingsToBitStream();
    std::memcpy(asicBefore, control().GetAsic()->GetAsicRegBufPtr(), sizeof(asicBefore));
    // An unknown format returns 0 and changes no field.
    EXPECT_EQ(control().SetVideoFormat(3), 0);
    control().GetAsic()->SaveSettingsToBitStream();
    EXPECT_EQ(std::memcmp(asicBefore, control().GetAsic()->GetAsicRegBufPtr(), sizeof(asicBefore)), 0);

    ASSERT_EQ(control().SetVideoFormat(1), 1);
    EXPECT_EQ(cam().sensorRegister(0x02), 2);
    // Format 1 is seen in bits 4 and 5 of 0x128.
    EXPECT_EQ(cam().controllerRegister(0x128) >> 4 & 3, 1);
    EXPECT_EQ(control().GetActualFrameTime(), 34);
}

TEST_F(Programming, UncompressedModeSwitchesTheCameraAndTheDivider)
{
    ASSERT_EQ(control().SetVideoFormat(0), 1);
    // Compress mode 0 clears bit 0 of 0x134 and moves both the sensor and the control's divider to
    // 24.
    ASSERT_TRUE(control().SetCompressMode(0));
    EXPECT_EQ(cam().controllerRegister(0x134) & 1, 0);
    EXPECT_EQ(cam().sensorRegister(0x02), 24);
    EXPECT_EQ(control().GetCurrentDivider(), 24);
}

}  // namespace
}  // namespace driver_test

namespace driver_test {
namespace {

TEST_F(Programming, FormatChangeAfterAStepResynchronisesTheExposureToTheNewClock)
{
    ASSERT_EQ(control().InitialAsic(), 1);
    ASSERT_EQ(control().InitialSensor(), 1);
    ASSERT_EQ(control().SetVideoFormat(0), 1);
    ASSERT_TRUE(control().SetCompressMode(9));
    // One step on a frame at the target: AEW_Y = 0x3800 x 128, AE_Y = 0x1600 x 512.
    UCHAR tail[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x38, 0, 0x16, 0};
    tagAEInput input{};
    input.tail = tail;
    input.header = tail + 6;
    control().Img_AE(input);
    // The step reports the divider 10 that compress mode 9 set.
    EXPECT_EQ(input.baseDivider, 10);
    const UCHAR k = control().GetAECal()->GetDacIdx();
    ASSERT_GT(k, 0);

    // Format 1 changes the divider to 2, so the exposure must be worked out again for the new
    // pixel clock.
    ASSERT_EQ(control().SetVideoFormat(1), 1);
    const tagAESensorRecord& s = *control().GetAEOutput().sensorCurrent;
    EXPECT_EQ(input.baseDivider, 2);
    EXPECT_EQ(s.MCK_Size, 2);
    EXPECT_EQ(cam().sensorRegister(0x02), 2);
    EXPECT_EQ(control().GetAEOutput().changed, 0) << "the resync wrote its values out";
    // The exposure stays k flicker periods at the new pixel clock.
    const double seconds = ((s.LinePerFrm - s.Ny + 1) * 830.0 - s.Ne) * s.MCK_Size / 24e6;
    EXPECT_NEAR(seconds * 120, k, 0.05);
    // Register 0x05 carries the low six bits of the frame length, and 0x0F carries Ny from bit 1
    // upward.
    EXPECT_EQ(cam().sensorRegister(0x05), s.LinePerFrm & 0x3F);
    EXPECT_EQ(cam().sensorRegister(0x0F), (s.Ny >> 1) & 0xFF);
}

TEST_F(Programming, FirstStepWorksWithTheDividerTheSensorRunsAt)
{
    ASSERT_EQ(control().InitialAsic(), 1);
    ASSERT_EQ(control().InitialSensor(), 1);
    ASSERT_EQ(control().SetVideoFormat(0), 1);
    ASSERT_TRUE(control().SetCompressMode(9));
    ASSERT_EQ(cam().sensorRegister(0x02), 10);
    // A frame brighter than the target (AEW_Y = 0x9896 x 128, AE_Y = 0x3B82 x 512): the exposure is cut.
    UCHAR tail[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x96, 0x98, 0x82, 0x3B};
    tagAEInput input{};
    input.tail = tail;
    input.header = tail + 6;
    control().Img_AE(input);
    const tagAESensorRecord& s = *control().GetAEOutput().sensorCurrent;
    // A ratio below 1 means the step cut the exposure.
    EXPECT_LT(control().GetAECal()->GetAdjustRatio(), 1.0);
    // The step keeps the divider compress mode 9 set rather than the starting value of the
    // exposure records.
    EXPECT_EQ(s.MCK_Size, 10);
    EXPECT_EQ(cam().sensorRegister(0x02), s.MCK_Size);
    ASSERT_EQ(control().GetAEOutput().changed, 0);
    // The exposure the sensor now has is the one the step worked out: k flicker periods.
    const int lines = cam().sensorRegister(0x04) << 6 | (cam().sensorRegister(0x05) & 0x3F);
    const int ny = cam().sensorRegister(0x0F) << 1 | (cam().sensorRegister(0x0E) & 1);
    const int ne = cam().sensorRegister(0x0D) * 4;
    // Uses the divider read back from the sensor, so the check fails if the registers and the step
    // disagree on the clock.
    const double seconds = ((lines - ny + 1) * 830.0 - ne) * cam().sensorRegister(0x02) / 24e6;
    EXPECT_NEAR(seconds * 120, control().GetAECal()->GetDacIdx(), 0.05);
}

}  // namespace
}  // namespace driver_test
