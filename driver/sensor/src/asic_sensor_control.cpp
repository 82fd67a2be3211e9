// The camera-control object: its owned objects, the transfer rules, initialisation and video-format setup.
#include "driver/asic_sensor_control.h"
#include "driver/kernel_time.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/time.h"

namespace {

// Bit of the control byte that makes WriteToAsic and WriteToSensor send one command per register
// byte. When it is clear, they send 4-byte commands first and then one 1- to 3-byte command for
// the rest.
constexpr UCHAR kPerByteBit = 0x20;
// Default luminance target that SetVideoFormatForVGA and IniAsicSensorAEParam pass to AE
// SetYSumBalance. It is exactly three times kDefaultCifTarget: 2423680 x 3 = 7271040.
constexpr ULONG kDefaultVgaTarget = 7271040;
constexpr ULONG kDefaultCifTarget = 2423680;
// Largest allowed gap between the window luminance sum and the sum expected from the whole frame.
// Img_AE_106B clips a larger gap down to this value.
constexpr ULONG kWindowDeviationLimit = 89600;
// Number of per-format maximum DAC index bytes that IniAsicSensorAEParam copies. SetVideoFormat
// reads entries 0 to 2.
constexpr int kFormatCount = 6;
// Starting value for every per-format maximum DAC index. It equals the last index that CDac's scan
// fills in its black-level table.
constexpr UCHAR kDefaultMaxDacIdx = 120;
constexpr ULONG kClockNumerator = 830000;  // pixel clocks per line x 1000 ms

void DelayMs(LONGLONG ms)
{
    // Converts milliseconds to 100-ns units, negative like kUpdatePoll, so DelayMs(1) passes
    // -10000.
    DelayExecution(-10000 * ms);
}

}  // namespace

CAsicSensorControl::CAsicSensorControl(FBPROC* owner)
    : m_owner(owner), m_sensor(nullptr), m_sensorImage(nullptr), m_asic(nullptr),
      m_asicImage(nullptr), m_controlFlags{}, m_header(nullptr), m_dac(nullptr), m_headerSize(8), m_scanOffset(6),
      m_scanSkip(0), m_ae(nullptr), m_aeOutput{}, m_aeInput(nullptr), m_testReport{}, m_firstStep(1),
      m_windowDeviationLimit(kWindowDeviationLimit), m_waitCounter(0), m_vgaReadout(1), m_subsampledVga(0),
      m_frameTime(33), m_vgaWindow{2, 3, 15, 12}, m_cifWindow{2, 2, 9, 7}, m_vgaTarget(kDefaultVgaTarget),
      m_cifTarget(kDefaultCifTarget), m_weightNumerator(62), m_weightDenominator(97), m_reserved{35, 64},
      m_reportEnable(1), m_currentQuality(100), m_requestedQuality(100), m_compressMode(1),
      m_currentDivider(5), m_formatMaxDacIdx{}, m_packet{}, m_response{}, m_format(0), m_asicRecords(nullptr),
      m_sensorRecords(nullptr)
{
    // memset fits here because the array holds bytes, so each entry becomes 120.
    std::memset(m_formatMaxDacIdx, kDefaultMaxDacIdx, sizeof(m_formatMaxDacIdx));
    // On any failed allocation the constructor stops here and leaves both register-image pointers
    // null, so callers must check IsComplete before using the object.
    ObjectNew();
    if (!IsComplete()) return;
    m_sensorImage = m_sensor->GetSensorRegBufPtr();
    m_asicImage = m_asic->GetAsicRegBufPtr();
    // AE writes its results into m_aeOutput, whose record pointers ObjectNew has just set.
    m_ae->SetAEOutputPtr(&m_aeOutput);
    // Replaces the initial quality of 100 in both the requested and the current field with 3.
    SetCMPQualityLevel(3);
}

CAsicSensorControl::~CAsicSensorControl()
{
    ObjectDelete();
}

// Allocates only members that are still null, so a second call fills gaps left by a partial
// failure without leaking. Each record pool holds two entries: [0] is the current record and [1]
// the previous one.
void CAsicSensorControl::ObjectNew()
{
    if (!m_sensor) m_sensor = new CSensor_PAS106;
    if (!m_asic) m_asic = new CAsic;
    // Only the header decoder uses nothrow new, so it is the one member here that can come back
    // null instead of throwing.
    if (!m_header) m_header = new (std::nothrow) CFrameHeaderDecorder;
    if (!m_dac) m_dac = new CDac;
    if (!m_ae) m_ae = new CAE_CAL;
    if (!m_asicRecords) {
        m_asicRecords = static_cast<tagAEAsicRecord*>(ExAllocatePool(NonPagedPool, 2 * sizeof(tagAEAsicRecord)));
        // Both records start equal, so the first CompareAndFlag reports no change until AE alters
        // the current one.
        if (m_asicRecords) m_asicRecords[0] = m_asicRecords[1] = tagAEAsicRecord{4, 3, 1, 0};
    }
    if (!m_sensorRecords) {
        m_sensorRecords = static_cast<tagAESensorRecord*>(ExAllocatePool(NonPagedPool, 2 * sizeof(tagAESensorRecord)));
        if (m_sensorRecords)
            m_sensorRecords[0] = m_sensorRecords[1] = tagAESensorRecord{5, 1, 355, 485, 1, 1, 9, {1, 1, 0, 0}, 0};
    }
    // The pointers are re-set on every call and become null when their pool failed, which
    // IsComplete catches.
    m_aeOutput.asicCurrent = m_asicRecords;
    m_aeOutput.asicPrevious = m_asicRecords ? m_asicRecords + 1 : nullptr;
    m_aeOutput.sensorCurrent = m_sensorRecords;
    m_aeOutput.sensorPrevious = m_sensorRecords ? m_sensorRecords + 1 : nullptr;
}

// The register-image pointers came from the deleted sensor and ASIC objects, so they are cleared
// together with them. Every pointer ends up null, which lets ObjectNew rebuild everything
// afterwards.
void CAsicSensorControl::ObjectDelete()
{
    delete m_sensor;
    m_sensor = nullptr;
    m_sensorImage = nullptr;
    delete m_asic;
    m_asic = nullptr;
    m_asicImage = nullptr;
    delete m_header;
    m_header = nullptr;
    delete m_dac;
    m_dac = nullptr;
    delete m_ae;
    m_ae = nullptr;
    ExFreePool(m_asicRecords);
    m_asicRecords = nullptr;
    ExFreePool(m_sensorRecords);
    m_sensorRecords = nullptr;
    m_aeOutput.asicCurrent = m_aeOutput.asicPrevious = nullptr;
    m_aeOutput.sensorCurrent = m_aeOutput.sensorPrevious = nullptr;
}

bool CAsicSensorControl::IsComplete() const
{
    // True only when all seven owned objects and pools exist. The constructor relies on this
    // before dereferencing any of them.
    return m_sensor && m_asic && m_header && m_dac && m_ae && m_asicRecords && m_sensorRecords;
}

// Sets bit i for each nonzero m_controlFlags[i], for i from 0 to 6. For example, flags 0 and 2 set
// give 0x05.
UCHAR CAsicSensorControl::UpDateCtlCode()
{
    UCHAR code = 0;
    for (int i = 0; i < 7; ++i)
        if (m_controlFlags[i]) code = static_cast<UCHAR>(code | (1u << i));
    return code;
}

int CAsicSensorControl::WriteToAsic(UCHAR control, USHORT address, USHORT count)
{
    // Rejects any range that runs past the ASIC register image. A count of 0 passes and sends
    // nothing.
    if (address + count > kAsicRegisterCount) return 0;
    // Rebuilds the image from the setting fields first, so values changed since the last call are
    // what gets sent.
    m_asic->SaveSettingsToBitStream();
    if (control & kPerByteBit) {
        for (USHORT i = 0; i < count; ++i)
            if (!Command_ASIC_RAMRegByteWrite(static_cast<USHORT>(address + i), m_asicImage[address + i])) return 0;
        return 1;
    }
    // The direct commands carry only the low address byte; the data comes from the full address.
    int offset = 0;
    // Example: count 7 at 0x120 sends one 4-byte write at 0x120 and then a 3-byte write at 0x124.
    // Any failure returns 0 at once.
    for (; count - offset >= 4; offset += 4)
        if (!Command_Asic4ByteWrite(static_cast<USHORT>(address + offset), m_asicImage + address + offset)) return 0;
    const int rest = count - offset;
    const USHORT low = static_cast<USHORT>(address + offset);
    const UCHAR* data = m_asicImage + address + offset;
    switch (rest) {
    case 1: return Command_Asic1ByteWrite(low, data) ? 1 : 0;
    case 2: return Command_Asic2ByteWrite(low, data) ? 1 : 0;
    case 3: return Command_Asic3ByteWrite(low, data) ? 1 : 0;
    default: return 1;
    }
}

// The control byte is ignored and every byte is read singly into out, which must hold count bytes.
// The first failed read returns 0, leaving the later bytes untouched.
int CAsicSensorControl::ReadFromAsic(UCHAR, USHORT address, USHORT count, UCHAR* out)
{
    for (USHORT i = 0; i < count; ++i)
        if (!Command_ASIC_RAMRegByteRead(static_cast<USHORT>(address + i), out[i])) return 0;
    return 1;
}

int CAsicSensorControl::WriteToSensor(UCHAR control, USHORT address, USHORT count)
{
    if (address + count > kSensorRegisterCount) return 0;
    // Waits 1 ms before every sensor transfer, including each call the exposure write-out makes.
    DelayMs(1);
    m_sensor->SaveSettingsToBitStream();
    if (control & kPerByteBit) {
        // Every byte is sent even after a failure; the last one decides.
        int result = 1;
        for (USHORT i = 0; i < count; ++i)
            result =
                Command_IIC_SensorRegByteWrite(static_cast<UCHAR>(address + i), m_sensorImage[address + i]) ? 1 : 0;
        return result;
    }
    int offset = 0;
    // Same grouping as WriteToAsic, but the sensor commands take an 8-bit register address.
    // Example: count 2 skips the loop and sends one 2-byte write.
    for (; count - offset >= 4; offset += 4)
        if (!Command_Sensor4ByteWrite(static_cast<UCHAR>(address + offset), m_sensorImage + address + offset)) return 0;
    const UCHAR at = static_cast<UCHAR>(address + offset);
    const UCHAR* data = m_sensorImage + address + offset;
    switch (count - offset) {
    case 1: return Command_Sensor1ByteWrite(at, data) ? 1 : 0;
    case 2: return Command_Sensor2ByteWrite(at, data) ? 1 : 0;
    case 3: return Command_Sensor3ByteWrite(at, data) ? 1 : 0;
    default: return 1;
    }
}

int CAsicSensorControl::InitialAsic()
{
    int result = 0;
    // Writes 0x120 through 0x12F one byte at a time. result is overwritten on each pass, so only
    // the write to 0x12F decides whether the function goes on.
    for (USHORT a = 0x120; a <= 0x12F; ++a) result = WriteToAsic(kCtlWritePerByte, a, 1);
    if (!result) return 0;
    UCHAR device134 = 0;
    if (!ReadFromAsic(kCtlReadPerByte, 0x134, 1, &device134)) return 0;
    // Keep the device's own mode bits of register 0x134.
    m_asic->Reg134Mode = (device134 >> 4) & 0x03;
    m_asic->Reg134Bit7 = (device134 >> 7) & 0x01;
    m_asic->SaveSettingsToBitStream();
    return WriteToAsic(kCtlWritePerByte, 0x134, 2);
}

int CAsicSensorControl::InitialSensor()
{
    // Only the first block's result is returned, and it also decides whether the strobe below is
    // sent. The later blocks cover 0x04 to 0x13, 0x15 and 0x18.
    const int result = WriteToSensor(kCtlWritePerByte, 0x00, 4);
    WriteToSensor(kCtlWritePerByte, 0x04, 4);
    WriteToSensor(kCtlWritePerByte, 0x08, 4);
    WriteToSensor(kCtlWritePerByte, 0x0C, 4);
    WriteToSensor(kCtlWritePerByte, 0x10, 4);
    WriteToSensor(kCtlWritePerByte, 0x15, 1);
    WriteToSensor(kCtlWritePerByte, 0x18, 1);
    m_asic->ApplySelect0 = 0;
    m_asic->ApplySelect1 = 0;
    m_asic->ApplyEnable = 1;
    m_sensor->UpdateStrobe = 1;
    // Register 0x11 is the strobe byte from UpdateStrobe. It is sent while ApplyEnable is raised
    // and is skipped when the first block failed.
    if (result) WriteToSensor(kCtlWritePerByte, 0x11, 1);
    m_asic->ApplyEnable = 0;
    return result;
}

long CAsicSensorControl::SetVideoFormat(SHORT format)
{
    // Only formats 0, 1 and 2 are accepted, since they index m_formatMaxDacIdx. Anything else
    // returns 0 with nothing changed.
    if (format < 0 || format > 2) return 0;
    // Frame size is set in 16-pixel units, so 40 x 30 means 640 x 480 for every format, and the
    // format itself becomes the subsample level.
    m_asic->WidthIn16 = 40;
    m_asic->HeightIn16 = 30;
    m_asic->SubsampleLevel = static_cast<ULONG>(format);
    WriteToAsic(kCtlWritePerByte, 0x125, 2);
    WriteToAsic(kCtlWritePerByte, 0x128, 1);
    // Each format has its own AE ceiling on the DAC index, taken from the table
    // IniAsicSensorAEParam fills.
    m_ae->SetMaxDacIdx(m_formatMaxDacIdx[format]);
    m_subsampledVga = format != 0 ? 1 : 0;
    m_vgaReadout = 1;
    m_format = format;
    SetVideoFormatForVGA(format);
    m_ae->SetVideoFormat(format);
    return 1;
}

bool CAsicSensorControl::SetVideoFormatForVGA(SHORT format)
{
    m_ae->SetSYS_SEL_24M(1);
    m_asic->ClockSelect = 2;
    WriteToAsic(kCtlWritePerByte, 0x127, 1);
    // Format 0 uses ASIC master divider 4 and formats 1 and 2 use divider 2. The value is also
    // copied into the current ASIC record below.
    m_asic->MasterClockDivider = format == 0 ? 4 : 2;
    WriteToAsic(kCtlWritePerByte, 0x129, 1);
    // Dereferences the current ASIC record, so this needs a complete object.
    m_aeOutput.asicCurrent->masterClockDivider = static_cast<UCHAR>(m_asic->MasterClockDivider);
    m_asic->WindowLeft = m_vgaWindow[0];
    m_asic->WindowTop = m_vgaWindow[1];
    m_asic->WindowRight = m_vgaWindow[2];
    m_asic->WindowBottom = m_vgaWindow[3];
    // Writes window registers 0x12C to 0x12F from the VGA window stored by the constructor or by
    // IniAsicSensorAEParam.
    WriteToAsic(kCtlWritePerByte, 0x12C, 4);
    m_asic->Reg101Bit6 = 1;
    m_ae->SetYSumBalance(m_vgaTarget);
    m_ae->SetSensor_Master_CK(m_asic->ClockSelect, m_asic->MasterClockDivider);

    // Example: with compression on, format 0 gives 5 and formats 1 or 2 give 2. With compression
    // off the divider is 24 whatever the format.
    const ULONG mck = m_compressMode ? (format == 0 ? 5u : 2u) : 24u;
    m_currentDivider = static_cast<SHORT>(mck);
    m_sensor->MCK_Size = mck;
    return ApplyMasterClock();
}

// Compression on picks sensor divider 10 for format 0 and 4 for formats 1 or 2; off picks 24. The
// ASIC registers are written before the new sensor clock is applied.
bool CAsicSensorControl::SetCompressMode(UCHAR mode)
{
    m_compressMode = mode;
    if (mode == 0) {
        m_asic->CompressOn = 0;
        m_sensor->MCK_Size = 24;
    } else {
        m_asic->CompressOn = 1;
        m_sensor->MCK_Size = (m_format == 1 || m_format == 2) ? 4 : 10;
    }
    m_currentDivider = static_cast<SHORT>(m_sensor->MCK_Size);
    m_aeOutput.asicCurrent->compressOn = static_cast<UCHAR>(m_asic->CompressOn);
    // Any failed write returns false before the sensor clock changes, leaving the new divider
    // stored but not applied.
    if (!WriteToAsic(kCtlWriteDirect, 0x18, 1)) return false;
    // The camera takes the compression switch from register 0x134 bit 0.
    if (!WriteToAsic(kCtlWriteDirect, 0x134, 1)) return false;
    return ApplyMasterClock();
}

// Writes the sensor divider register, then strobes 0x11 with ApplyEnable and UpdateStrobe raised.
// Both flags are lowered again even when the strobe fails.
bool CAsicSensorControl::ApplyMasterClock()
{
    if (!WriteToSensor(kCtlWriteDirect, 0x02, 1)) return false;
    m_asic->ApplyEnable = 1;
    m_sensor->UpdateStrobe = 1;
    const int strobed = WriteToSensor(kCtlWriteDirect, 0x11, 1);
    m_asic->ApplyEnable = 0;
    m_sensor->UpdateStrobe = 0;
    if (!strobed) return false;
    m_ae->SetSensor_Master_CK(2, m_sensor->MCK_Size);
    // Once the first AE step has run, the exposure must be recomputed and written for the new
    // divider. Before that, Img_AE_106B copies the divider into the records itself.
    if (!m_firstStep) ClockResync();
    m_ae->SetNpMin(static_cast<UCHAR>(m_currentDivider));
    GetActualFrameTime();
    return true;
}

// The char is stored as an unsigned byte, so -1 becomes 255. The requested and current levels
// always end up equal, and the function always returns true.
bool CAsicSensorControl::SetCMPQualityLevel(char level)
{
    m_requestedQuality = static_cast<UCHAR>(level);
    if (m_requestedQuality != m_currentQuality) m_currentQuality = m_requestedQuality;
    return true;
}

long CAsicSensorControl::GetActualFrameTime()
{
    const ULONG clock = m_ae->GetSensorClock();
    // A zero clock keeps the previous frame time, which starts at 33.
    if (clock != 0) {
        // The sum is computed in double, so the product cannot overflow, and adding 0.9 before
        // truncating rounds up from a tenth. Example: LinePerFrm 485, divider 5 and clock 24000000
        // give 84.04 + 0.9 = 84.94, stored as 84.
        const double ms = (m_sensor->LinePerFrm + 1.0) * kClockNumerator * m_sensor->MCK_Size / clock + 0.9;
        m_frameTime = static_cast<ULONG>(std::trunc(ms));
    }
    return static_cast<long>(m_frameTime);
}

void CAsicSensorControl::SetYSumBalance(ULONG target)
{
    // Stored as the VGA target so a later SetVideoFormatForVGA re-applies it instead of the old
    // value.
    m_vgaTarget = target;
    m_ae->SetYSumBalance(target);
}

void CAsicSensorControl::SetExpTime_Unit(double unit)
{
    m_ae->SetExpTime_Unit(unit);
}

// Stores the windows, targets and weights, and rebuilds the ASIC image with the VGA window. The
// window reaches the device only when 0x12C is next written. The AE input argument is not used.
bool CAsicSensorControl::IniAsicSensorAEParam(tagAsicSensorAEIniLibParam& p, tagAEInput&)
{
    std::memcpy(m_vgaWindow, p.vgaWindow, sizeof(m_vgaWindow));
    std::memcpy(m_cifWindow, p.cifWindow, sizeof(m_cifWindow));
    m_vgaTarget = p.vgaTarget;
    m_cifTarget = p.cifTarget;
    m_weightNumerator = p.weightNumerator;
    m_weightDenominator = p.weightDenominator;
    m_reserved[0] = p.reserved[0];
    m_reserved[1] = p.reserved[1];
    m_asic->WindowLeft = m_vgaWindow[0];
    m_asic->WindowTop = m_vgaWindow[1];
    m_asic->WindowRight = m_vgaWindow[2];
    m_asic->WindowBottom = m_vgaWindow[3];
    m_asic->SaveSettingsToBitStream();
    m_ae->SetYSumBalance(m_vgaTarget);
    // Step size and gains come in thousandths, so 1500 becomes 1.5.
    m_ae->SetStepSize(p.stepSize * 0.001);
    m_ae->SetExpTime_Unit(p.expTimeUnit);
    m_ae->SetIsNeverFlicker(p.neverFlicker != 0);
    m_ae->SetAEMaxMinGain(p.maxGain * 0.001, p.minGain * 0.001);
    m_reportEnable = p.reportEnable;
    m_ae->SetMaxDacIdx(p.maxDacIdx);
    std::memcpy(m_formatMaxDacIdx, p.formatMaxDacIdx, kFormatCount);
    // This call replaces the p.maxDacIdx just set with the format-0 entry. SetVideoFormat later
    // picks the entry for its own format.
    m_ae->SetMaxDacIdx(m_formatMaxDacIdx[0]);
    SetCMPQualityLevel(static_cast<char>(p.quality));
    return true;
}
