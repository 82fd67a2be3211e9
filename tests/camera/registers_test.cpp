// Controller and sensor register files: power-on values, vendor register requests, the update handshake.
#include <gtest/gtest.h>

#include "camera/controller_registers.h"
#include "camera/sensor_registers.h"
#include "camera/sim_camera.h"
#include "camera_host.h"

namespace camera {
namespace {

TEST(ControllerRegisters, PowerOnValuesAndFields)
{
    const ControllerRegisters r;
    const std::pair<std::uint16_t, std::uint8_t> expected[] = {
        {0x101, 0x44}, {0x122, 0x04}, {0x123, 0x03}, {0x125, 0x16}, {0x126, 0x12}, {0x127, 0x28},
        {0x128, 0x09}, {0x12C, 0x02}, {0x12D, 0x03}, {0x12E, 0x0F}, {0x12F, 0x0C}, {0x134, 0xA1}};
    for (auto [address, value] : expected) EXPECT_EQ(r.read(address), value) << std::hex << address;
    EXPECT_EQ(r.read(0x100), 0);
    EXPECT_EQ(r.sensorClock(), 24'000'000u);
    EXPECT_TRUE(r.compressionOn());
    EXPECT_EQ(r.subsampleLevel(), 0);
    // The window registers 0x12C to 0x12F hold 2, 3, 15 and 12. The edges come in steps of 16:
    // left and top are value x 16, right and bottom are (value + 1) x 16, giving 32, 48, 256 and
    // 208.
    const StatisticsWindow w = r.window();
    EXPECT_EQ(w.left, 32);
    EXPECT_EQ(w.top, 48);
    EXPECT_EQ(w.right, 256);
    EXPECT_EQ(w.bottom, 208);
}

TEST(ControllerRegisters, ClockSelectTable)
{
    ControllerRegisters r;
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {
        {0x04, 12'000'000}, {0x08, 24'000'000}, {0x0C, 48'000'000}, {0x00, 6'000'000}};
    // With the divider register at 0x40, the select values written to kUpdate step by 0x04, and
    // each step doubles the sensor clock, from 6 MHz at 0x00 to 48 MHz at 0x0C.
    r.write(reg::kClockDivider, 0x40);
    for (auto [select, hz] : cases) {
        r.write(reg::kUpdate, select);
        EXPECT_EQ(r.sensorClock(), hz) << int(select);
    }
}

TEST(SensorRegisters, PowerOnValuesDecodeToTheExposureFields)
{
    SensorRegisters s;
    const SensorSettings v = s.settings();
    EXPECT_EQ(v.mckSize, 5);
    EXPECT_EQ(v.linePerFrm, 485);
    EXPECT_EQ(v.ny, 1);
    EXPECT_EQ(v.ne, 48);
    EXPECT_EQ(v.globalGain, 0);
    EXPECT_EQ(s.read(0x13), 0x63);
    EXPECT_EQ(s.read(0x15), 0x70);

    // linePerFrm is register 0x04 shifted up six bits plus the low six bits of 0x05, so 0xFF and
    // 0x3F give 0x3FFF. ny is bit 0 of 0x0E plus 0x0F shifted up one, so 1 and 0xF2 give 485.
    s.write(0x04, 0xFF);
    s.write(0x05, 0x3F);
    s.write(0x0E, 0x01);
    s.write(0x0F, 0xF2);
    EXPECT_EQ(s.settings().linePerFrm, 0x3FFF);
    EXPECT_EQ(s.settings().ny, 485);
    // write() returns true for the 0x11 strobe with value 1. It returns false for 0x11 with 0 and
    // for 0x19, which lies past the file.
    EXPECT_FALSE(s.write(0x11, 0x00));
    EXPECT_TRUE(s.write(0x11, 0x01)) << "strobe";
    EXPECT_FALSE(s.write(0x19, 1)) << "outside the file";
}

struct VendorRegisters : ::testing::Test {
    ManualClock clock;
    CameraOptions options = [] {
        CameraOptions o;
        o.storedPictures = false;
        return o;
    }();
    SimCamera camera{clock, options};
    test::CameraHost host{camera, clock};
};

TEST_F(VendorRegisters, WritesAndReadsReachTheControllerFile)
{
    const std::uint8_t window[] = {3, 4, 12, 10};
    ASSERT_TRUE(host.writeRegisters(0x12C, window));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camera.controllerRegister(static_cast<std::uint16_t>(0x12C + i)), window[i]);
    std::array<std::uint8_t, 4> back{};
    // Request type 0xC1 with request 0x00 reads controller registers, starting at the address in
    // wValue.
    ASSERT_TRUE(host.control(0xC1, 0x00, 0x12C, 0, back).ok());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), window));

    std::array<std::uint8_t, 2> beyond{};
    // A two-byte read at 0x13F and a write at 0x140 both stall. Type 0x41 addresses the interface,
    // so the same request sent as 0x40, to the device, stalls too.
    EXPECT_EQ(host.control(0xC1, 0x00, 0x13F, 0, beyond).status, UsbStatus::Stall);
    EXPECT_EQ(host.control(0x41, 0x08, 0x140, 0, beyond).status, UsbStatus::Stall);
    EXPECT_EQ(host.control(0x40, 0x08, 0x12C, 0, beyond).status, UsbStatus::Stall) << "wrong recipient";
}

TEST_F(VendorRegisters, UpdateRequestBitComesBackWithinOneFrameTime)
{
    // Power-on sensor values: (485 + 1) x 830 x 5 / 24 MHz = 84 ms per frame.
    const std::uint8_t request = 0x2A;
    // The written 0x2A includes the request bit 0x02, yet the register reads that bit clear right
    // after the write and at 80 ms. It reads the full 0x2A only at 85 ms, after the 84,037 µs
    // frame.
    ASSERT_TRUE(host.writeRegisters(0x127, std::span(&request, 1)));
    EXPECT_EQ(camera.controllerRegister(0x127) & 0x02, 0);
    clock.advance(Micros{80'000});
    std::array<std::uint8_t, 1> value{};
    ASSERT_TRUE(host.control(0xC1, 0x00, 0x127, 0, value).ok());
    EXPECT_EQ(value[0] & 0x02, 0);
    clock.advance(Micros{5'000});
    ASSERT_TRUE(host.control(0xC1, 0x00, 0x127, 0, value).ok());
    EXPECT_EQ(value[0], 0x2A);
}

}  // namespace
}  // namespace camera
