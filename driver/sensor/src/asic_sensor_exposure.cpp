// The camera-control object's exposure side: one step per frame, the black-level scan, clock resync, the write-out.
#include <cmath>
#include <cstdlib>

#include "driver/ae_step_rules.h"
#include "driver/kernel_time.h"
#include "driver/asic_sensor_control.h"
#include "kernel/time.h"

namespace {

// Number of later frames on which Img_ScanDac skips scanning after a scan pass has changed the AE
// output.
constexpr UCHAR kScanSkipFrames = 6;
// Bit of ASIC register 0x127 that WaitUpdateDone takes as confirmation of the update request.
constexpr UCHAR kUpdateDoneBit = 0x02;
constexpr LONGLONG kUpdatePoll = -100000;  // 10 ms
// Turns m_frameTime milliseconds into the units of SystemTimeNow differences, so a 33 ms frame
// gives a 330000 limit.
constexpr LONGLONG kHundredNsPerMs = 10000;

}  // namespace

void CAsicSensorControl::Img_AE(tagAEInput& input)
{
    Img_AE_106B(input);
    // Also after a skipped step, so that a failed earlier write-out is retried.
    WriteAEOutputToAsicSensor();
}

void CAsicSensorControl::Img_AE_106B(tagAEInput& input)
{
    // The pointer is kept for ClockResync, so the caller's input must stay valid while later clock
    // changes can run.
    m_aeInput = &input;
    // The header is decoded first, so the AE sums and flags read below belong to this frame.
    m_header->FrameHeaderDecorder(input.header);
    if (m_firstStep) {
        input.baseDivider = input.currentDivider = m_currentDivider;
        // The records start from fixed values, but the sensor runs with the divider the last
        // set-up wrote (10 after the compression switch at 640 x 480): an exposure worked out
        // with any other divider would be off by their ratio and never corrected.
        m_aeOutput.sensorCurrent->MCK_Size = static_cast<UCHAR>(m_sensor->MCK_Size);
        m_aeOutput.sensorPrevious->MCK_Size = m_aeOutput.sensorCurrent->MCK_Size;
        m_firstStep = 0;
    }

    // Combined luminance: the window sum plus a whole-frame sum kept consistent with it.
    const double w = m_header->AEW_Y();
    const double y = m_header->AE_Y();
    // Example: weights 62/97 and y 970000 expect w 620000. A w of 800000 is 180000 off, so it is
    // clipped to 710400, giving trunc(710400 x 97 / 62) = 1111432 and combined = 1911432. If
    // either weight is zero, y is used as it is.
    double yCombinedPart = y;
    if (m_weightNumerator != 0 && m_weightDenominator != 0) {
        const double expectedW = std::trunc(y * m_weightNumerator / m_weightDenominator);
        if (std::fabs(w - expectedW) > m_windowDeviationLimit) {
            const double wClipped = w > expectedW ? w - m_windowDeviationLimit : w + m_windowDeviationLimit;
            yCombinedPart = std::trunc(wClipped * m_weightDenominator / m_weightNumerator);
        }
    }
    const ULONG combined = static_cast<ULONG>(w + yCombinedPart);

    // When the gate refuses, this step ends before AE runs, and Img_AE still calls the write-out.
    if (!AeSettleGate(m_aeOutput, m_waitCounter, m_header->AE_FLAG(), m_header->AG_FLAG())) return;

    m_ae->Img_AE(combined, input);
    // Refreshes m_frameTime, which WaitUpdateDone uses as its time limit.
    GetActualFrameTime();

    tagAESensorRecord& s = *m_aeOutput.sensorCurrent;
    if (m_reportEnable) {
        m_testReport.yCombined = combined;
        m_testReport.aeY = m_header->AE_Y();
        m_testReport.aewY = m_header->AEW_Y();
        m_testReport.dacIndex = m_ae->GetDacIdx();
        m_testReport.adjustRatio = m_ae->GetAdjustRatio();
        m_testReport.currGS_Mul_ExpTimeUnit = m_ae->GetCurrGS_Mul_ExpTimeUnit();
        m_testReport.gsUpdate_Mul_ExpTimeUnit = m_ae->GetGSupdate_Mul_ExpTimeUnit();
        m_testReport.globalGain = m_ae->GetGlobalGain();
        m_testReport.MCK_Size = s.MCK_Size;
        m_testReport.Ne = s.Ne;
        m_testReport.LinePerFrm = s.LinePerFrm;
        m_testReport.Ny = s.Ny;
    }
    // The black level is looked up for the DAC index AE has just chosen.
    s.dac = AeBlackLevel(*m_dac, m_ae->GetDacIdx());
    CompareAndFlag(true);
}

// Flags every field where the current record differs from the previous one and sets changed, then
// copies the current record into the previous one. A change in gain mode is folded into
// gainChanged. This function only sets the flags.
void CAsicSensorControl::CompareAndFlag(bool withGainMode)
{
    tagAESensorRecord& c = *m_aeOutput.sensorCurrent;
    tagAESensorRecord& p = *m_aeOutput.sensorPrevious;
    tagAEOutput& o = m_aeOutput;
    auto flag = [&o](bool differs, UCHAR& f) {
        if (differs) {
            f = 1;
            o.changed = 1;
        }
    };
    flag(c.Ny != p.Ny, o.nyChanged);
    flag(c.Ne != p.Ne, o.neChanged);
    flag(c.LinePerFrm != p.LinePerFrm, o.linePerFrmChanged);
    flag(c.GlobalGain != p.GlobalGain, o.gainChanged);
    flag(c.dac != p.dac, o.dacChanged);
    flag(c.MCK_Size != p.MCK_Size, o.mckSizeChanged);
    if (withGainMode) flag(c.gainMode != p.gainMode, o.gainChanged);
    p.Ny = c.Ny;
    p.Ne = c.Ne;
    p.LinePerFrm = c.LinePerFrm;
    p.GlobalGain = c.GlobalGain;
    p.dac = c.dac;
    p.MCK_Size = c.MCK_Size;
    p.gainMode = c.gainMode;
}

// m_aeInput is set by the first Img_AE_106B. ApplyMasterClock calls this only after that step, and
// the null check covers other callers.
void CAsicSensorControl::ClockResync()
{
    tagAESensorRecord& s = *m_aeOutput.sensorCurrent;
    s.MCK_Size = static_cast<UCHAR>(m_sensor->MCK_Size);
    if (m_aeInput) m_aeInput->baseDivider = m_aeInput->currentDivider = s.MCK_Size;
    m_ae->FullFrame_Update_PIXART_106B();
    s.dac = AeBlackLevel(*m_dac, m_ae->GetDacIdx());
    // Gain mode is left out of the comparison, and the result is written out at once rather than
    // on the next frame.
    CompareAndFlag(false);
    WriteAEOutputToAsicSensor();
}

void CAsicSensorControl::Img_ScanDac(UCHAR* frame, ULONG length)
{
    // Needs at least header plus offset bytes, 14 by default. The header is taken from the frame's
    // last m_headerSize bytes and the scan data starts at m_scanOffset.
    if (frame == nullptr || length < m_headerSize + m_scanOffset) return;
    m_header->FrameHeaderDecorder(frame + length - m_headerSize);
    if (m_scanSkip == 0) {
        m_dac->Img_ScanDac(frame + m_scanOffset, m_aeOutput);
        // After a change, the next six calls skip the scan but still write out.
        if (m_aeOutput.changed) m_scanSkip = kScanSkipFrames;
    } else {
        --m_scanSkip;
    }
    WriteAEOutputToAsicSensor();
}

bool CAsicSensorControl::WriteAEOutputToAsicSensor()
{
    return WriteAEOutputToAsicSensor_106B();
}

bool CAsicSensorControl::WriteUpdateRequest()
{
    // Uses per-byte transfers while the DAC scan is still running. && skips the wait when the
    // write fails.
    const UCHAR control = m_dac->IsScanProcess() ? kCtlWritePerByte : kCtlWriteDirect;
    m_asic->UpdateRequest = 1;
    return WriteToAsic(control, 0x127, 1) && WaitUpdateDone();
}

bool CAsicSensorControl::WaitUpdateDone()
{
    // Bounded by the real elapsed time, so slow register reads cannot stretch the wait.
    const LONGLONG limit = static_cast<LONGLONG>(m_frameTime) * kHundredNsPerMs;
    const LONGLONG start = SystemTimeNow();
    for (;;) {
        UCHAR value = 0;
        // Returns false only when a read fails. A timeout still returns true.
        if (!ReadFromAsic(kCtlReadPerByte, 0x127, 1, &value)) return false;
        if (value & kUpdateDoneBit) return true;
        if (SystemTimeNow() - start >= limit)
            return true;  // the controller did not confirm in time; the settle gate still guards
        DelayExecution(kUpdatePoll);
    }
}

bool CAsicSensorControl::WriteAEOutputToAsicSensor_106B()
{
    tagAEOutput& o = m_aeOutput;
    // When nothing has changed, it returns at once and sends no strobe.
    if (!o.changed) return true;
    const UCHAR control = m_dac->IsScanProcess() ? kCtlWritePerByte : kCtlWriteDirect;
    const tagAESensorRecord& s = *o.sensorCurrent;
    const bool exposure = o.mckSizeChanged || o.nyChanged || o.neChanged || o.linePerFrmChanged;
    const bool gain = o.gainChanged != 0;

    // When exposure and gain change together, an update request is sent first. The exposure
    // registers, a strobe and ASIC 0x136 with select1 follow, then a second request before the
    // gain is written.
    if (exposure && gain && !WriteUpdateRequest()) return false;
    if (o.linePerFrmChanged) {
        m_sensor->LinePerFrm = s.LinePerFrm;
        if (!WriteToSensor(control, 0x04, 2)) return false;
    }
    if (o.nyChanged || o.neChanged) {
        // Ne is stored in quarters, so Ne 50 becomes 12.
        m_sensor->NeQuarter = static_cast<ULONG>(s.Ne >> 2);
        m_sensor->Ny = static_cast<ULONG>(s.Ny);
        // Writes Ny to 0x0E and 0x0F, then NeQuarter to 0x0D.
        WriteToSensor(control, 0x0E, 2);
        if (!WriteToSensor(control, 0x0D, 1)) return false;
    }
    if (o.mckSizeChanged) {
        m_sensor->MCK_Size = s.MCK_Size;
        if (!WriteToSensor(control, 0x02, 1)) return false;
    }
    if (o.dacChanged) {
        m_sensor->Reg0C = 0;
        if (!WriteToSensor(control, 0x0B, 2)) return false;
    }
    if (exposure && gain) {
        m_sensor->UpdateStrobe = 1;
        if (!WriteToSensor(control, 0x11, 1)) return false;
        m_asic->ApplySelect1 = 1;
        m_asic->ApplySelect0 = 0;
        m_asic->ApplyEnable = 1;
        if (!WriteToAsic(control, 0x136, 1)) return false;
        if (!WriteUpdateRequest()) return false;
    }
    if (gain) {
        m_sensor->GlobalGain = static_cast<ULONG>(s.GlobalGain);
        if (!WriteToSensor(control, 0x10, 1)) return false;
    }
    m_sensor->UpdateStrobe = 1;
    if (!WriteToSensor(control, 0x11, 1)) return false;
    m_asic->ApplySelect1 = 0;
    m_asic->ApplySelect0 = 1;
    m_asic->ApplyEnable = 1;
    if (!WriteToAsic(control, 0x136, 1)) return false;
    // Cleared only after every write succeeded, so an early return leaves changed set and the
    // whole write-out is retried on the next call.
    o.changed = 0;
    return true;
}
