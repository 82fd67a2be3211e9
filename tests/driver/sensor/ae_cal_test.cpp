// The exposure calculation, the black-level table and the per-frame step rules, as pure computation.
#include <gtest/gtest.h>

#include <memory>

#include "driver/ae_cal.h"
#include "driver/ae_step_rules.h"
#include "driver/dac.h"

namespace {

// The luminance reading these tests treat as on target; the other readings are written as offsets
// from it.
constexpr ULONG kTarget = 7271040;

class AeCalTest : public ::testing::Test {
protected:
    // Each test gets a new CAE_CAL wired to current and previous controller and sensor records, so
    // its results can be read from the fixture fields.
    void SetUp() override
    {
        ae = std::make_unique<CAE_CAL>();
        output.asicCurrent = &asic[0];
        output.asicPrevious = &asic[1];
        output.sensorCurrent = &sensor;
        output.sensorPrevious = &previous;
        ae->SetAEOutputPtr(&output);
        // Both dividers match the sensor's starting pixel-clock divider of 5.
        input.baseDivider = 5;
        input.currentDivider = 5;
    }

    // Compares only the five fields the exposure step is expected to leave alone when nothing
    // should move.
    bool SameRecord() const
    {
        return sensor.MCK_Size == previous.MCK_Size && sensor.Ny == previous.Ny && sensor.Ne == previous.Ne &&
               sensor.LinePerFrm == previous.LinePerFrm && sensor.GlobalGain == previous.GlobalGain;
    }

    std::unique_ptr<CAE_CAL> ae;
    tagAEAsicRecord asic[2] = {{4, 3, 1, 4}, {4, 3, 1, 4}};
    tagAESensorRecord sensor{5, 1, 355, 485, 1, 1, 9, {1, 1, 0, 0}, 0};
    // Starts zeroed and is overwritten with the current record before each repeated step.
    tagAESensorRecord previous{};
    tagAEOutput output{};
    tagAEInput input{};
};

TEST_F(AeCalTest, OnTargetSettlesAtTenPeriodsAndThenStays)
{
    ae->Img_AE(kTarget, input);
    // One period is 40000 pixel clocks (about 48.2 lines) at 24 MHz / 5 and U = 120; k = 10
    // gives n = 482 lines, so the frame keeps 485 lines, Ny = 4 and Ne = 482 x 830 - 400000.
    EXPECT_EQ(ae->GetDacIdx(), 10);
    EXPECT_EQ(sensor.LinePerFrm, 485);
    EXPECT_EQ(sensor.Ny, 4);
    EXPECT_EQ(sensor.Ne, 60);
    EXPECT_EQ(sensor.MCK_Size, 5);
    EXPECT_EQ(sensor.GlobalGain, 4);  // the minimum gain 1.5

    // An on-target reading and readings 10000 either side must leave every compared field
    // unchanged, so small errors do not move the exposure.
    for (LONG error : {0, 10000, -10000}) {
        // Copied before the call so the comparison is against this step's starting record.
        previous = sensor;
        ae->Img_AE(kTarget + error, input);
        EXPECT_TRUE(SameRecord()) << error;
    }
}

TEST_F(AeCalTest, FirstStepHalvesTheStepThenSameSignRestoresIt)
{
    // The base step is 0.25, and the first step halves it to 0.125.
    ae->Img_AE(kTarget + 1000000, input);
    EXPECT_DOUBLE_EQ(ae->GetStep(), 0.125);
    ae->Img_AE(kTarget + 2000000, input);  // same sign, growing error: back to the base step
    EXPECT_DOUBLE_EQ(ae->GetStep(), 0.25);
    ae->Img_AE(kTarget + 1000000, input);  // same sign, shrinking and large: step grows
    // 0.25 grows to 0.30 because the error shrank but stayed large.
    EXPECT_DOUBLE_EQ(ae->GetStep(), 0.30);
    ae->Img_AE(kTarget - 1000000, input);  // sign change halves
    // 0.30 halved on the sign change gives 0.15.
    EXPECT_DOUBLE_EQ(ae->GetStep(), 0.15);
}

TEST_F(AeCalTest, BrightFrameTakesTheBigStepAtMaximumGain)
{
    sensor = {30, 1, 0, 485, 1, 1, 9, {1, 1, 0, 0}, 0};  // about 0.5 s at gain 1
    double T = 0;
    double G = 0;
    // Taken before Img_AE runs; the assertion makes sure the factor is large enough for the
    // big-step branch.
    const double gs = ae->GS_Mapping_106B(T, G);
    ASSERT_GE(gs, 0.3);
    ae->Img_AE(16000000, input);
    // The expected update is the factor times the base step 0.25 times the exposure unit 120.
    EXPECT_DOUBLE_EQ(ae->GetGSupdate_Mul_ExpTimeUnit(), gs * 0.25 * 120);
    // 2.1875 x 8 = 17.5, stored as 17.
    EXPECT_EQ(sensor.GlobalGain, 17);  // (3.125 - 1 + 0.0625) x 8
    EXPECT_EQ(sensor.MCK_Size, 5);     // below 21 periods: back to the fast divider
    EXPECT_EQ(sensor.LinePerFrm, 485);
}

TEST_F(AeCalTest, ClockRegimeSwitchesAtTwentyFivePeriodsAndBackBelowTwentyOne)
{
    // 25 periods at the maximum gain 3.125.
    ae->Update_Sensor_Reg_106B(false, false, 25 * 3.125 / 120, 25.0 / 120, 3.125);
    // Arguments give the exposure-gain product and the exposure time in seconds, 25/120, so the
    // period index becomes 25.
    EXPECT_EQ(ae->GetDacIdx(), 25);
    // At 25 periods the sensor moves to divider 30, and the limits become a maximum gain of 2.0
    // and 518 frame lines.
    EXPECT_EQ(sensor.MCK_Size, 30);
    EXPECT_DOUBLE_EQ(ae->GetMaxGain(), 2.0);
    EXPECT_EQ(ae->GetMaxFrameLines(), 518);
    // The exposure stays 25 periods with the slow clock: 166667 pixel clocks of 30 / 24 MHz.
    const double clocks = (sensor.LinePerFrm - sensor.Ny + 1) * 830.0 - sensor.Ne;
    EXPECT_NEAR(clocks * 30 / 24e6 * 120, 25.0, 0.01);
    EXPECT_EQ(sensor.Ny, 485);

    // 20 periods is below 21, so the fast divider 5 returns, together with the wider limits of
    // gain 3.5 and 864 lines.
    ae->Update_Sensor_Reg_106B(false, false, 20 * 2.0 / 120, 20.0 / 120, 2.0);
    EXPECT_EQ(ae->GetDacIdx(), 20);
    EXPECT_EQ(sensor.MCK_Size, 5);
    EXPECT_DOUBLE_EQ(ae->GetMaxGain(), 3.5);
    EXPECT_EQ(ae->GetMaxFrameLines(), 864);
}

TEST_F(AeCalTest, DarkFramesRaiseExposureUntilTheLimit)
{
    sensor.GlobalGain = 4;
    // Two hundred black frames are enough to drive the period index to its top.
    for (int i = 0; i < 200; ++i) ae->Img_AE(100, input);  // black: treated as 100000
    // The index stops at 120 however dark the frames stay.
    EXPECT_EQ(ae->GetDacIdx(), 120);
    // The frame-length and Ne fields must stay inside their limits even at the longest exposure.
    EXPECT_LE(sensor.LinePerFrm, 16383);
    EXPECT_LE(sensor.Ne, 652);
    EXPECT_GE(sensor.Ny, 0);
}

TEST_F(AeCalTest, ZeroTuningValuesDoNotHangOrBreakTheTiming)
{
    // Zero gain limits together with a zero exposure unit exercise the divisions and loops that
    // depend on them.
    ae->SetAEMaxMinGain(0, 0);
    ae->SetExpTime_Unit(0);  // ignored: the unit stays 120
    EXPECT_DOUBLE_EQ(ae->GetExpTime_Unit(), 120.0);
    // Readings alternate between near black and close to the top of ULONG, so the step swings both
    // ways with the degenerate limits.
    for (ULONG y : {100u, 100u, 4000000000u, 100u, 4000000000u}) ae->Img_AE(y, input);
    EXPECT_LE(sensor.LinePerFrm, 16383);
    EXPECT_LE(sensor.Ne, 652);
}

TEST(CAE_CAL, SensorClockTypes)
{
    auto ae = std::make_unique<CAE_CAL>();
    const struct {
        ULONG type, divider, clock;
    } cases[] = {{1, 0, 12000000}, {2, 0, 24000000}, {3, 0, 48000000},
                 {0, 4, 6000000},  {0, 0, 24000000}, {7, 1, 24000000}};
    for (const auto& c : cases) {
        ae->SetSensor_Master_CK(c.type, c.divider);
        EXPECT_EQ(ae->GetSensorClock(), c.clock) << c.type << " " << c.divider;
    }
}

TEST(CDac, ScanFillsTheTableAndValuesAreClamped)
{
    auto dac = std::make_unique<CDac>();
    EXPECT_TRUE(dac->IsScanProcess());
    tagAEOutput output{};
    // A null input finishes the scan in one call.
    dac->Img_ScanDac(nullptr, output);
    EXPECT_FALSE(dac->IsScanProcess());
    const struct {
        UCHAR index, value, blackLevel;
    } cases[] = {{0, 4, 4},  {1, 4, 4},    {8, 4, 4},     {9, 5, 5},    {33, 8, 7},
                 {45, 9, 9}, {84, 16, 15}, {120, 21, 21}, {200, 21, 21}};
    for (const auto& c : cases) {
        UCHAR value = 0;
        dac->GetDacValue(c.index, value);
        EXPECT_EQ(value, c.value) << int(c.index);
        EXPECT_EQ(AeBlackLevel(*dac, c.index), c.blackLevel) << int(c.index);
    }
}

TEST(AeSettleGate, WaitsForTheHeaderFlagsAtMostFiveFrames)
{
    tagAEOutput o{};
    UCHAR wait = 0;
    // With no change flag pending, the gate opens whatever the header flags say.
    EXPECT_TRUE(AeSettleGate(o, wait, 0, 0));  // nothing pending

    o.neChanged = 1;
    // The third argument is the exposure header flag and the fourth the gain flag; only the
    // matching flag clears a pending change.
    EXPECT_FALSE(AeSettleGate(o, wait, 0, 1));  // exposure pending, only the gain flag
    EXPECT_TRUE(AeSettleGate(o, wait, 1, 0));
    EXPECT_EQ(o.neChanged, 0);
    EXPECT_EQ(wait, 0);

    o.gainChanged = 1;
    o.dacChanged = 1;
    // Gain and DAC changes both pending: the exposure flag alone is not enough, and the gain flag
    // then releases both.
    EXPECT_FALSE(AeSettleGate(o, wait, 1, 0));
    EXPECT_TRUE(AeSettleGate(o, wait, 1, 1));

    o.gainChanged = 1;
    // The wait counter rises each closed frame; on the fifth it releases anyway, clears the
    // pending gain and resets the counter.
    for (int frame = 1; frame <= 4; ++frame) EXPECT_FALSE(AeSettleGate(o, wait, 1, 0)) << frame;
    EXPECT_TRUE(AeSettleGate(o, wait, 1, 0));  // the fifth frame releases
    EXPECT_EQ(o.gainChanged, 0);
    EXPECT_EQ(wait, 0);
}

}  // namespace
