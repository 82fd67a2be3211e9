// The exposure calculation: measured luminance to sensor exposure time, frame length, divider and gain.
#include "driver/ae_cal.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {

// Boot tuning used by the constructor until SetAEMaxMinGain and SetExpTime_Unit supply tuned
// values; with it the smallest gain-time product for one period is 1.5 / 120 = 0.0125.
constexpr double kBootMinGain = 1.5;
constexpr double kBootMaxGain = 3.125;
constexpr double kBootStepSize = 0.25;
constexpr double kBootUnit = 120.0;
constexpr ULONG kDefaultTarget = 7271040;
// Img_AE raises any lower luminance to this floor, so m_y is never zero when the adjust ratio
// divides by it.
constexpr ULONG kLuminanceFloor = 100000;
constexpr double kMinExposure = 0.00001;
// An error of at most this size, in either direction, resets the step to its base while the sign
// holds.
constexpr LONG kSmallError = 250000;
// The step grows by kStepIncrement per frame only while it is at most kStepCeiling, so it stops
// just above it; on a sign change it halves only while it is at least kStepFloor.
constexpr double kStepCeiling = 0.55;
constexpr double kStepIncrement = 0.05;
constexpr double kStepFloor = 0.01;
// A too-bright scene is cut to a quarter of its gain-time product in one frame.
constexpr double kBigStepFactor = 0.25;
constexpr double kLowLightGS = 0.45;
// Targets below this share of one period's minimum get an exposure shorter than a flicker period,
// unless m_neverFlicker is set.
constexpr double kShortExposureShare = 0.8;
// Exposure indices above this run at the regime's maximum gain, and the index is recomputed for
// it.
constexpr UCHAR kMaxGainIndex = 17;
// Indices below 21 use the fast divider and indices 21 to 120 the slow one, each with its own gain
// and frame-length limits.
constexpr UCHAR kSlowRegimeIndex = 21;
constexpr UCHAR kRegimeEndIndex = 121;
constexpr double kFastMaxGain = 3.5;
constexpr SHORT kFastMaxLines = 864;
constexpr double kSlowMaxGain = 2.0;
constexpr SHORT kSlowMaxLines = 518;
constexpr SHORT kMinFrameLines = 485;
// kNeShortCap caps Ne when the exposure starts on the last line, and kNeClamped is used after a
// frame-length clamp; a negative Ne down to kNeBorrowLimit becomes 0, and a lower one borrows a
// line.
constexpr LONG kNeShortCap = 300;
constexpr LONG kNeClamped = 100;
constexpr LONG kNeBorrowLimit = -44;
// A gain search never needs more periods than the longest frame holds.
constexpr double kMaxSearchPeriods = 100000.0;

// Returns -1, 0 or 1, so two zero errors count as the same sign.
int Sign(LONG v)
{
    return (v > 0) - (v < 0);
}

// Truncates toward zero and saturates to the 32-bit range, so that extreme decisions cannot
// reach an undefined floating-point conversion.
long Trunc(double v)
{
    // NaN is the only value unequal to itself, and it gives 0.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647L;
    if (v <= -2147483648.0) return -2147483647L - 1;
    return static_cast<long>(v);
}

}  // namespace

// The sensor clock is set through SetSensor_Master_CK, so m_clockType and m_sensorClock agree from
// the start.
CAE_CAL::CAE_CAL()
    : m_k(0), m_unit(kBootUnit), m_minGS(kBootMinGain / kBootUnit), m_onePeriod(1.0 / kBootUnit), m_minDivider(5),
      m_clockType(2), m_sensorClock(24000000), m_minGain(kBootMinGain), m_maxGain(kBootMaxGain),
      m_gainCap(kBootMaxGain), m_y(0), m_prevY(0), m_target(kDefaultTarget), m_error(0), m_prevError(0),
      m_step(kBootStepSize), m_baseStep(kBootStepSize), m_upperDeadBand(10000), m_lowerDeadBand(-10000),
      m_minFrameLines(kMinFrameLines), m_maxFrameLines(kMaxLinePerFrm), m_lineMargin(50), m_lastLines(0), m_gs(0),
      m_targetGS(0), m_adjustRatio(1.0), m_brightGSFloor(0.3), m_resplitGain(2.0), m_neverFlicker(0), m_output(nullptr),
      m_input(nullptr), m_vgaClass(1), m_subsampled(0), m_pixelsPerLine(kPixelsPerLine), m_sysSel24M(1),
      m_brightThreshold(15360000), m_lowLight(0), m_bigStep(0), m_periods(0), m_maxDacIdx(120), m_slowDivider(30),
      m_fastDivider(5)
{
    // Type 2 is the fixed 24 MHz clock, and the divider argument has no effect for it.
    SetSensor_Master_CK(2, 2);
}

// unit is flicker periods per second: 120 gives a 1/120 s period and, at minimum gain 1.5, m_minGS
// 0.0125. m_minGS takes the gain minimum current at this call, so SetAEMaxMinGain must come first
// for a new minimum to reach it.
void CAE_CAL::SetExpTime_Unit(double unit)
{
    // A unit of 0 (a missing flicker setting) would divide by zero; keep the last one.
    if (!(unit > 0)) return;
    m_unit = unit;
    m_minGS = m_minGain / unit;
    m_onePeriod = 1.0 / unit;
}

void CAE_CAL::SetAEMaxMinGain(double maxGain, double minGain)
{
    // Update_Sensor_Reg_106B later replaces m_maxGain with the regime limits; m_gainCap keeps this
    // value and bounds CodeGain.
    m_maxGain = m_gainCap = maxGain;
    m_minGain = minGain;
}

void CAE_CAL::SetSensor_Master_CK(ULONG type, ULONG divider)
{
    switch (type) {
    // Type 0 divides the system clock, 24 or 12 MHz by m_sysSel24M, by the divider, with 0 taken
    // as 1: 24 MHz over 4 gives 6 MHz.
    case 0: m_sensorClock = (m_sysSel24M ? 24000000u : 12000000u) / (divider >= 1 ? divider : 1); break;
    case 1: m_sensorClock = 12000000; break;
    case 2: m_sensorClock = 24000000; break;
    case 3: m_sensorClock = 48000000; break;
    // An unknown type leaves both the clock and the recorded type unchanged.
    default: return;
    }
    m_clockType = type;
}

void CAE_CAL::SetSYS_SEL_24M(UCHAR on)
{
    m_sysSel24M = on;
    // Uses the controller's current divider when an output record is attached, else 1; only type 0
    // depends on it.
    const ULONG divider = (m_output && m_output->asicCurrent) ? m_output->asicCurrent->masterClockDivider : 1;
    SetSensor_Master_CK(m_clockType, divider);
}

long CAE_CAL::SetVideoFormat(SHORT format)
{
    m_vgaClass = 1;
    // Formats other than 0, 1 and 2 keep the previous subsampling and fast divider; the remaining
    // fields are reset for every format.
    if (format == 0) {
        m_subsampled = 0;
        m_fastDivider = 5;
    } else if (format == 1 || format == 2) {
        m_subsampled = 1;
        m_fastDivider = 2;
    }
    m_slowDivider = 30;
    m_pixelsPerLine = kPixelsPerLine;
    m_brightThreshold = 15360000;
    return 1;
}

USHORT CAE_CAL::GetGlobalGain() const
{
    return (m_output && m_output->sensorCurrent) ? static_cast<USHORT>(m_output->sensorCurrent->GlobalGain) : 0;
}

// Reads the applied exposure from the current sensor record. The lines from Ny to LinePerFrm in
// pixel clocks, minus Ne, times the divider over the clock give T in seconds. Gain code 12 gives G
// = 20 / 8 = 2.5. Needs m_output with a current sensor record.
double CAE_CAL::GS_Mapping_106B(double& T, double& G) const
{
    const tagAESensorRecord& s = *m_output->sensorCurrent;
    T = ((s.LinePerFrm - s.Ny + 1) * static_cast<double>(kPixelsPerLine) - s.Ne) * s.MCK_Size / m_sensorClock;
    G = (s.GlobalGain + 8) / 8.0;
    return G * T;
}

void CAE_CAL::Img_AE(ULONG luminance, tagAEInput& input)
{
    m_input = &input;
    m_y = luminance <= kLuminanceFloor ? kLuminanceFloor : luminance;
    m_error = static_cast<LONG>(static_cast<long long>(m_y) - m_target);

    // With the same sign as last frame, a growing or small error resets the step and a shrinking
    // one grows it; a sign change means overshoot and halves it.
    if (Sign(m_error) == Sign(m_prevError)) {
        if (std::labs(m_prevError) < std::labs(m_error) || std::labs(m_error) <= kSmallError)
            m_step = m_baseStep;
        else if (m_step <= kStepCeiling)
            m_step += kStepIncrement;
    } else if (m_step >= kStepFloor) {
        m_step *= 0.5;
    }

    // Moves the share m_step of the error toward the target: with target 7271040, y 9271040 and
    // step 0.25, the error is 2000000, newY is 8771040 and the ratio about 0.946.
    const double newY = m_y - static_cast<double>(Trunc(m_error * m_step));
    m_adjustRatio = newY / m_y;

    double T = 0;
    double G = 0;
    // The target product is the applied gain times time, scaled by that ratio.
    m_gs = GS_Mapping_106B(T, G);
    m_targetGS = m_gs * m_adjustRatio;

    bool bigStep = false;
    bool resplit = false;
    double gainOut = G;
    double timeOut = T;
    // Bright luminance with a product of at least m_brightGSFloor jumps to a quarter at maximum
    // gain and skips the dead-band rules.
    if (m_y > m_brightThreshold && m_gs >= m_brightGSFloor) {
        m_targetGS = m_gs * kBigStepFactor;
        gainOut = m_maxGain;
        timeOut = m_targetGS / m_maxGain;
        bigStep = resplit = true;
    }
    // History is saved before the split, so the next frame compares against this one.
    m_prevY = m_y;
    m_prevError = m_error;
    m_bigStep = bigStep ? 1 : 0;

    if (!bigStep) {
        // Too bright: if the ratio would need a gain below the minimum, resplit; otherwise keep
        // the time and lower the gain, or, once the target is below m_minGS, use minimum gain and
        // a shorter time.
        if (m_error > m_upperDeadBand) {
            if (m_minGain / G > m_adjustRatio) {
                resplit = true;
            } else if (m_targetGS >= m_minGS) {
                gainOut = m_targetGS / T;
                timeOut = T;
            } else {
                gainOut = m_minGain;
                timeOut = m_targetGS / m_minGain;
            }
        } else if (m_error < m_lowerDeadBand) {
            // Too dark: resplit when the needed gain exceeds the maximum or the current gain
            // already does; inside both dead bands, G and T pass through unchanged.
            if (m_maxGain / G < m_adjustRatio || G > m_maxGain) {
                resplit = true;
            } else if (m_targetGS < m_minGS) {
                gainOut = m_minGain;
                timeOut = m_targetGS / m_minGain;
            } else {
                gainOut = m_targetGS / T;
                timeOut = T;
            }
        }
        // A resplit puts the target at m_resplitGain when it reaches one period's minimum, else at
        // minimum gain.
        if (resplit) {
            if (m_targetGS >= m_minGS) {
                gainOut = m_resplitGain;
                timeOut = m_targetGS / m_resplitGain;
            } else {
                gainOut = m_minGain;
                timeOut = m_targetGS / m_minGain;
            }
        }
    }
    Update_Sensor_Reg_106B(bigStep, resplit, m_targetGS, timeOut, gainOut);
}

// Clamps to the minimum, then the cap, then the minimum again, so the minimum wins if the cap is
// below it. The added half step rounds the code to nearest: 2.5 gives trunc(12.5) = 12. Returns
// the clamped gain, not the quantized one.
double CAE_CAL::CodeGain(double g)
{
    if (g < m_minGain) g = m_minGain;
    if (g > m_gainCap) g = m_gainCap;
    if (g < m_minGain) g = m_minGain;
    m_output->sensorCurrent->GlobalGain = static_cast<LONG>(Trunc((g - 1 + 0.0625) * 8) & 0xFF);
    return g;
}

// Turns the gain-time target into divider, frame length, start line Ny, end offset Ne and gain. It
// then picks the exposure index m_k and the divider regime, and finishes in FrameTiming. Needs
// m_output with a current sensor record.
void CAE_CAL::Update_Sensor_Reg_106B(bool bigStep, bool resplit, double gsT, double T, double g)
{
    tagAESensorRecord& s = *m_output->sensorCurrent;
    const double F = m_sensorClock;
    if (T < kMinExposure) T = kMinExposure;
    // A sub-period exposure starts from the shortest divider and frame.
    if (T < m_onePeriod && !bigStep) {
        s.MCK_Size = m_minDivider;
        s.LinePerFrm = static_cast<USHORT>(m_minFrameLines);
    }
    // The frame reader asks for the flag from the worker thread: it changes once per step.
    std::atomic_ref<UCHAR>(m_lowLight).store(!bigStep && gsT > m_minGS && gsT > kLowLightGS ? 1 : 0);
    double pixelRate = F / s.MCK_Size;
    double E = 0;
    bool clamp = false;
    double lines = 0;

    // The big step keeps the time from Img_AE unquantized, and lines stays 0.
    if (bigStep) {
        s.LinePerFrm = static_cast<USHORT>(m_minFrameLines);
        E = std::trunc(pixelRate * T);
    } else {
        // Quantizes the time to whole flicker periods, rounded, with at least one; a sub-period
        // time or a resplit starts from half the target, the time at gain 2. With unit 120 and gsT
        // 0.06: x is 0.03, N is 4, T is 1/30 s and g is 1.8.
        if (gsT > m_minGS) {
            const double x = (T < m_onePeriod || resplit) ? gsT * 0.5 : T;
            double N = std::trunc(x * m_unit + 0.5);
            if (N < 1) N = 1;
            T = N / m_unit;
            g = gsT / T;
        } else {
            // Below one period's minimum the gain is the minimum; well below it, and with flicker
            // allowed, the time is free, otherwise it is one full period.
            T = (gsT < kShortExposureShare * m_minGS && !m_neverFlicker) ? gsT / m_minGain : m_onePeriod;
            g = m_minGain;
        }

        E = std::trunc(pixelRate * T);
        lines = std::trunc(E / kPixelsPerLine);
        // A frame longer than the minimum is shortened by moving gain toward the maximum, in whole
        // periods when the target reaches m_minGS. The loop then adds periods until the gain fits
        // under m_gainCap; an N1 of 0 gives an infinite gain, which forces at least one period.
        if (lines > m_minFrameLines) {
            double N1 = std::trunc(T * m_unit);
            if (gsT >= m_minGS) {
                N1 = std::trunc(T * m_unit * g / m_maxGain + 0.1);
                T = N1 / m_unit;
            } else {
                T = T * g / m_maxGain;
            }
            g = gsT / T;
            // Bounded: a gain cap at or below 0 (missing tuning values) must not hang the thread.
            while (g > m_gainCap && N1 < kMaxSearchPeriods) {
                N1 += 1;
                T = N1 / m_unit;
                g = gsT / T;
            }
            E = std::trunc(pixelRate * T);
            lines = std::trunc(E / kPixelsPerLine);
        }
        // Past the longest frame the length is clamped and the clamp is handled below; otherwise
        // the frame gets m_lineMargin spare lines, or the minimum.
        if (lines > m_maxFrameLines) {
            clamp = true;
            s.LinePerFrm = static_cast<USHORT>(m_maxFrameLines);
        } else {
            s.LinePerFrm = static_cast<USHORT>(lines > m_minFrameLines ? lines + m_lineMargin : m_minFrameLines);
        }
    }
    m_lastLines = static_cast<USHORT>(Trunc(lines));

    // A short exposure starts startLines before the frame end, and Ne trims the remaining pixel
    // clocks; an exposure under one line, with Ny equal to LinePerFrm, has the lower Ne cap.
    if (gsT < kShortExposureShare * m_minGS && !m_neverFlicker) {
        const double startLines = std::trunc(E / kPixelsPerLine);
        s.Ny = static_cast<SHORT>(s.LinePerFrm - Trunc(startLines));
        s.Ne = Trunc((s.LinePerFrm - s.Ny + 1) * static_cast<double>(kPixelsPerLine) - E);
        const LONG cap = (s.Ny == s.LinePerFrm) ? kNeShortCap : kNeCap;
        if (s.Ne > cap) s.Ne = cap;
    } else {
        // A flicker-locked exposure places Ny and Ne from a rounded count of whole periods in
        // pixel clocks.
        const double perPeriod = pixelRate / m_unit;
        const double N2 = std::trunc(T * m_unit + 0.5);
        s.Ny = static_cast<SHORT>(Trunc(s.LinePerFrm + 1 - N2 * perPeriod / kPixelsPerLine));
        s.Ne = Trunc((s.LinePerFrm - s.Ny + 1) * static_cast<double>(kPixelsPerLine) - N2 * perPeriod);
        if (s.Ne > kNeCap) s.Ne = kNeCap;
    }

    if (clamp) {
        s.Ny = 0;
        s.Ne = kNeClamped;
        g = g * lines / m_maxFrameLines;
    }

    g = CodeGain(g);
    // P counts exposure periods; beyond m_maxDacIdx the excess moves into gain and P is capped.
    double P = T * m_unit;
    if (P > m_maxDacIdx) {
        g = CodeGain(P * g / m_maxDacIdx);
        P = m_maxDacIdx;
    }
    // The added 0.1 absorbs floating-point error, so 3.9999 periods count as 4.
    m_k = static_cast<UCHAR>(Trunc(P + 0.1));

    // Past index 17 the gain code is set straight from the regime maximum, outside CodeGain and
    // its cap, and the index becomes the periods the target needs at that gain.
    if (m_k > kMaxGainIndex) {
        s.GlobalGain = Trunc((m_maxGain - 1 + 0.0625) * 8);
        P = gsT / m_maxGain * m_unit;
        if (P > m_maxDacIdx) {
            CodeGain(P * g / m_maxDacIdx);
            P = m_maxDacIdx;
        }
        m_k = static_cast<UCHAR>(Trunc(P + 0.1));
    }
    m_periods = P;

    // Switching regime changes the divider, and with it the gain and frame limits the next step
    // uses. The fast divider is never set below the format's base divider, and an index of 121 or
    // more keeps the divider as it is.
    if (m_k < kSlowRegimeIndex && s.MCK_Size != m_fastDivider) {
        m_maxGain = kFastMaxGain;
        m_maxFrameLines = kFastMaxLines;
        m_minFrameLines = kMinFrameLines;
        s.MCK_Size = static_cast<UCHAR>(m_fastDivider);
        if (m_input && s.MCK_Size < m_input->baseDivider) s.MCK_Size = static_cast<UCHAR>(m_input->baseDivider);
    } else if (m_k >= kSlowRegimeIndex && m_k < kRegimeEndIndex && s.MCK_Size != m_slowDivider) {
        m_maxGain = kSlowMaxGain;
        m_maxFrameLines = kSlowMaxLines;
        m_minFrameLines = kMinFrameLines;
        s.MCK_Size = static_cast<UCHAR>(m_slowDivider);
    }
    if (m_input) m_input->currentDivider = s.MCK_Size;

    // FrameTiming derives Ny and Ne again from m_k at the final divider, starting from the frame
    // length chosen above.
    FrameTiming(E, false);
}

// Puts the format's base divider back and times the frame again for the last exposure index, with
// the resync rule for Ne.
void CAE_CAL::FullFrame_Update_PIXART_106B()
{
    tagAESensorRecord& s = *m_output->sensorCurrent;
    if (m_input) s.MCK_Size = static_cast<UCHAR>(m_input->baseDivider);
    FrameTiming(0, true);
}

void CAE_CAL::FrameTiming(double pixelClocks, bool resync)
{
    tagAESensorRecord& s = *m_output->sensorCurrent;
    const double rate = static_cast<double>(m_sensorClock) / s.MCK_Size;
    const double linesPerPeriod = rate / (kPixelsPerLine * m_unit);
    // Lines needed for m_k periods, or m_periods when m_k is 0, rounded up by the added 0.9.
    double n = static_cast<double>(Trunc(linesPerPeriod * (m_k != 0 ? m_k : m_periods) + 0.9));
    if (n < 2) n = 2;
    long lpf = s.LinePerFrm;
    // The frame grows to one line past the exposure when that is longer than the minimum, and
    // stays between the minimum and kMaxLinePerFrm.
    if (n > m_minFrameLines) lpf = static_cast<long>(n) + 1;
    if (lpf <= m_minFrameLines) lpf = m_minFrameLines;
    if (lpf > kMaxLinePerFrm) lpf = kMaxLinePerFrm;
    // The start line leaves n lines to the frame end; Ne is the pixel clocks of those lines beyond
    // m_k periods.
    long ny = lpf - static_cast<long>(n) + 1;
    long ne = static_cast<SHORT>(Trunc((lpf - ny + 1) * static_cast<double>(kPixelsPerLine) - rate * m_k / m_unit));
    if (ne > kNeCap) ne = kNeCap;
    // A start line past kMaxStartLine shortens the frame by the excess and pins Ny there, with Ne
    // at its cap on a resync or a short exposure. A frame that would end before kMaxStartLine is
    // held there with Ne at kNeClamped.
    if (ny > kMaxStartLine) {
        if (resync || pixelClocks < kNeShortCap) ne = kNeCap;
        lpf = lpf + kMaxStartLine - ny;
        if (lpf < kMaxStartLine) {
            lpf = kMaxStartLine;
            ne = kNeClamped;
        }
        ny = kMaxStartLine;
    }
    // A negative Ne comes from rounding: down to -44 it becomes 0, and below that one line is
    // borrowed with the full Ne, so -30 gives 0 and -60 gives Ny - 1.
    if (ne < 0) {
        if (ne < kNeBorrowLimit) {
            ny -= 1;
            ne = kNeCap;
        } else {
            ne = 0;
        }
    }
    s.LinePerFrm = static_cast<USHORT>(lpf);
    s.Ny = static_cast<SHORT>(ny);
    s.Ne = ne;
}
