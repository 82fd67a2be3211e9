// The exposure calculation: measured luminance to sensor exposure time, frame length, divider and gain.
#pragma once

#include <atomic>

#include "driver/ae_records.h"
#include "kernel/pool.h"
#include "kernel/types.h"

// Pixel clocks per sensor line.
constexpr int kPixelsPerLine = 830;
// The sensor's start line never goes past this line.
constexpr int kMaxStartLine = 485;
constexpr int kMaxLinePerFrm = 16383;
constexpr int kNeCap = 652;

class CAE_CAL {
public:
    KERNEL_POOL_OBJECT

    CAE_CAL();

    void SetExpTime_Unit(double unit);
    void SetAEOutputPtr(tagAEOutput* output) { m_output = output; }
    void SetNpMin(UCHAR divider) { m_minDivider = divider; }
    void SetYSumBalance(ULONG target) { m_target = target; }
    void SetStepSize(double step) { m_step = m_baseStep = step; }
    void SetIsNeverFlicker(bool on) { m_neverFlicker = on ? 1 : 0; }
    void SetMaxDacIdx(SHORT index) { m_maxDacIdx = index; }
    void SetAEMaxMinGain(double maxGain, double minGain);
    void SetSensor_Master_CK(ULONG type, ULONG divider);
    void SetSYS_SEL_24M(UCHAR on);
    long SetVideoFormat(SHORT format);

    USHORT GetGlobalGain() const;
    double GetAdjustRatio() const { return m_adjustRatio; }
    double GetCurrGS_Mul_ExpTimeUnit() const { return m_gs * m_unit; }
    double GetGSupdate_Mul_ExpTimeUnit() const { return m_targetGS * m_unit; }
    ULONG GetSensorClock() const { return m_sensorClock; }
    bool GetIsLowLight() const { return std::atomic_ref<const UCHAR>(m_lowLight).load() != 0; }
    UCHAR GetDacIdx() const { return m_k; }
    double GetExpTime_Unit() const { return m_unit; }
    ULONG GetYSumBalance() const { return m_target; }
    double GetStep() const { return m_step; }
    double GetMaxGain() const { return m_maxGain; }
    SHORT GetMaxFrameLines() const { return m_maxFrameLines; }
    double GetExposurePeriods() const { return m_periods; }

    // One exposure calculation on the combined luminance of a frame.
    void Img_AE(ULONG luminance, tagAEInput& input);
    // Exposure time T, gain G and GS = G x T of the current sensor record.
    double GS_Mapping_106B(double& T, double& G) const;
    void Update_Sensor_Reg_106B(bool bigStep, bool resplit, double gsT, double T, double g);
    // Frame timing again for the stored k and periods after a clock change.
    void FullFrame_Update_PIXART_106B();

private:
    // Clamps g to the gain range and stores its code in the current sensor record.
    double CodeGain(double g);
    // Frame length, start line and fine offset for k (or the periods when k is 0).
    void FrameTiming(double pixelClocks, bool resync);

    UCHAR m_k;
    double m_unit;
    double m_minGS;
    double m_onePeriod;
    UCHAR m_minDivider;
    ULONG m_clockType;
    ULONG m_sensorClock;
    double m_minGain;
    double m_maxGain;
    double m_gainCap;
    ULONG m_y;
    ULONG m_prevY;
    ULONG m_target;
    LONG m_error;
    LONG m_prevError;
    double m_step;
    double m_baseStep;
    LONG m_upperDeadBand;
    LONG m_lowerDeadBand;
    SHORT m_minFrameLines;
    SHORT m_maxFrameLines;
    USHORT m_lineMargin;
    USHORT m_lastLines;
    double m_gs;
    double m_targetGS;
    double m_adjustRatio;
    double m_brightGSFloor;
    double m_resplitGain;
    UCHAR m_neverFlicker;
    tagAEOutput* m_output;
    tagAEInput* m_input;
    UCHAR m_vgaClass;
    UCHAR m_subsampled;
    ULONG m_pixelsPerLine;
    UCHAR m_sysSel24M;
    ULONG m_brightThreshold;
    UCHAR m_lowLight;
    UCHAR m_bigStep;
    double m_periods;
    SHORT m_maxDacIdx;
    signed char m_slowDivider;
    signed char m_fastDivider;
};
