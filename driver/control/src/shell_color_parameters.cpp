// Builds the initial parameters of the pipeline shell and the exposure code from the colour parameter array.
#include "driver/asic_sensor_control.h"
#include "driver/device_extension.h"
#include "driver/fbproc.h"
#include "driver/usbdev.h"
#include "imagelib/shell.h"

// Copies the colour parameter array into two records, one for the pipeline shell and one for the
// exposure code, and passes each on; does nothing when the coordinator or its array is absent.
void USBDEV::SetShellColorParameters()
{
    FBPROC* fbproc = devExt->fbproc;
    if (fbproc == nullptr || fbproc->colorParameters == nullptr) return;
    const LONG* c = fbproc->colorParameters;

    tagSellIniLibParameter& s = shellParameters;
    s.cmpQualityLevel = c[colour::kV001];
    s.cifYTarget = c[colour::kE001 + 3];
    s.unused3 = c[colour::kE001 + 4];
    s.unused4 = c[colour::kE001 + 5];
    // E001 and E001+3 serve as the VGA and CIF targets here, the same entries the exposure record
    // takes as vgaTarget and cifTarget below.
    s.vgaYTarget = c[colour::kE001];
    s.aeWindowNumerator = c[colour::kE001 + 1];
    s.aeWindowDenominator = c[colour::kE001 + 2];
    // Fields 8-30 take C001-C023 in order.
    std::int32_t* colourFields = &s.awbQIGain;
    // Writes through awbQIGain as the first of 23 adjacent 32-bit fields, so those fields must
    // stay contiguous and in C001-C023 order.
    for (int i = 0; i < 23; ++i) colourFields[i] = c[colour::kC001 + i];
    if (fbproc->shell) fbproc->shell->IniColorProcessParameter(s);

    tagAsicSensorAEIniLibParam& a = aeParameters;
    a.quality = static_cast<UCHAR>(c[colour::kV001]);
    for (int i = 0; i < 4; ++i) {
        a.vgaWindow[i] = static_cast<ULONG>(c[colour::kA001 + i]);
        a.cifWindow[i] = static_cast<ULONG>(c[colour::kA005 + i]);
    }
    const LONG* e = c + colour::kE001;
    a.vgaTarget = static_cast<ULONG>(e[0]);
    a.weightNumerator = static_cast<ULONG>(e[1]);
    a.weightDenominator = static_cast<ULONG>(e[2]);
    a.cifTarget = static_cast<ULONG>(e[3]);
    a.reserved[0] = static_cast<ULONG>(e[4]);
    a.reserved[1] = static_cast<ULONG>(e[5]);
    a.stepSize = e[6];
    a.expTimeUnit = e[7];
    a.neverFlicker = e[8];
    a.maxDacIdx = static_cast<SHORT>(e[9]);
    a.maxGain = e[10];
    a.minGain = e[11];
    // The narrowing casts keep only the low bits: an entry of 300 becomes 44 in a UCHAR slot.
    for (int i = 0; i < 6; ++i) a.formatMaxDacIdx[i] = static_cast<UCHAR>(e[12 + i]);
    a.reportEnable = static_cast<ULONG>(c[colour::kR001]);
    // Without a control object the filled record stays in aeParameters and is not applied.
    if (fbproc->control) fbproc->control->IniAsicSensorAEParam(a, fbproc->aeInput);
}
