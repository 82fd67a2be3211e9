// The single owner of everything that talks to the camera controller and, through it, the PAS106 sensor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "driver/ae_cal.h"
#include "driver/ae_records.h"
#include "driver/asic.h"
#include "driver/camera_commands.h"
#include "driver/dac.h"
#include "driver/sensor_pas106.h"
#include "imagelib/frame_header_decorder.h"
#include "kernel/pool.h"
#include "kernel/types.h"

// The data bytes of a direct controller-register write: bytes at a pointer (the register image),
// or a list written at the call (kept here, at most four). A list shorter than the write is refused.
class AsicWriteData {
public:
    AsicWriteData(const UCHAR* bytes) : bytes_(bytes), size_(kUnknown) {}
    AsicWriteData(std::initializer_list<UCHAR> bytes) : size_(std::min<std::size_t>(bytes.size(), kMaxBytes))
    {
        std::copy_n(bytes.begin(), size_, list_);
    }
    const UCHAR* Bytes() const { return size_ == kUnknown ? bytes_ : list_; }
    bool Holds(std::size_t count) const { return Bytes() != nullptr && size_ >= count; }

private:
    static constexpr std::size_t kUnknown = ~std::size_t{0};
    static constexpr std::size_t kMaxBytes = 4;
    const UCHAR* bytes_ = nullptr;
    std::size_t size_;
    UCHAR list_[kMaxBytes] = {};
};

class FBPROC;

// Control codes built from the control flags: bit 0 writes, bit 5 takes the per-byte path.
constexpr UCHAR kCtlWritePerByte = 0x23;
constexpr UCHAR kCtlReadPerByte = 0x22;
constexpr UCHAR kCtlWriteDirect = 0x03;

// Exposure initial parameters, filled by the coordinator from the registry.
struct tagAsicSensorAEIniLibParam {
    UCHAR quality;
    ULONG vgaWindow[4];  // left, top, right, bottom
    ULONG cifWindow[4];  // stored only
    ULONG vgaTarget;
    ULONG weightNumerator;
    ULONG weightDenominator;
    ULONG cifTarget;    // stored only
    ULONG reserved[2];  // stored, read by nothing
    LONG stepSize;      // x 1000
    LONG expTimeUnit;   // flicker frequency x 2
    LONG neverFlicker;
    SHORT maxDacIdx;
    LONG maxGain;  // x 1000
    LONG minGain;  // x 1000
    UCHAR formatMaxDacIdx[6];
    ULONG reportEnable;
};

class CAsicSensorControl {
public:
    KERNEL_POOL_OBJECT

    explicit CAsicSensorControl(FBPROC* owner);
    ~CAsicSensorControl();

    void ObjectNew();
    void ObjectDelete();
    // False when a constructor allocation failed; the object must then not be used.
    bool IsComplete() const;

    // Programming.
    int InitialAsic();
    int InitialSensor();
    UCHAR UpDateCtlCode();
    int WriteToAsic(UCHAR control, USHORT address, USHORT count);
    int ReadFromAsic(UCHAR control, USHORT address, USHORT count, UCHAR* out);
    int WriteToSensor(UCHAR control, USHORT address, USHORT count);
    long SetVideoFormat(SHORT format);
    bool SetCompressMode(UCHAR mode);
    bool SetCMPQualityLevel(char level);
    long GetActualFrameTime();
    long GetHardWareFrameTime() const { return static_cast<long>(m_frameTime); }
    void SetYSumBalance(ULONG target);
    bool IniAsicSensorAEParam(tagAsicSensorAEIniLibParam& p, tagAEInput& input);

    // Exposure.
    void Img_AE(tagAEInput& input);
    void Img_AE_106B(tagAEInput& input);
    void Img_ScanDac(UCHAR* frame, ULONG length);
    bool GetIsDacScanProcess() const { return m_dac && m_dac->IsScanProcess(); }
    bool WriteAEOutputToAsicSensor();
    bool WriteAEOutputToAsicSensor_106B();
    void SetExpTime_Unit(double unit);
    bool GetIsLowLight() const { return m_ae && m_ae->GetIsLowLight(); }
    tagAETestReport* GetAETestReportPtr() { return &m_testReport; }

    // Still-camera command channel.
    bool SendCommandtoDSP(bool expectAnswer, UCHAR* packet, UCHAR* response);
    bool Command_ErasePictures(UCHAR value);
    bool Command_GetInfo(UCHAR block, ULONG& value);
    bool Command_DualModeSetting(UCHAR value);
    bool Command_CaptureOnePicture(UCHAR& b);
    bool Command_IIC_SensorRegByteRead(UCHAR address, UCHAR& value);
    bool Command_IIC_SensorRegByteWrite(UCHAR address, UCHAR value);
    bool Command_ASIC_RAMRegByteRead(USHORT address, UCHAR& value);
    bool Command_ASIC_RAMRegByteWrite(USHORT address, UCHAR value);
    bool Command_QuitAP();
    bool Command_SetResolution(UCHAR code, UCHAR& b, USHORT& w);
    bool Command_GetPictureNum(ULONG& count);
    bool Command_GetPictureTypeInIdx(USHORT number, UCHAR& type);
    bool Command_GetOnePicture(USHORT number, ULONG& size);
    bool Command_Sensor1ByteWrite(UCHAR address, const UCHAR* data);
    bool Command_Sensor2ByteWrite(UCHAR address, const UCHAR* data);
    bool Command_Sensor3ByteWrite(UCHAR address, const UCHAR* data);
    bool Command_Sensor4ByteWrite(UCHAR address, const UCHAR* data);
    // Controller registers from `address` on: the packet carries the address's low byte.
    bool Command_Asic1ByteWrite(USHORT address, AsicWriteData data);
    bool Command_Asic2ByteWrite(USHORT address, AsicWriteData data);
    bool Command_Asic3ByteWrite(USHORT address, AsicWriteData data);
    bool Command_Asic4ByteWrite(USHORT address, AsicWriteData data);

    // Read access for the coordinator and diagnostics.
    CAsic* GetAsic() { return m_asic; }
    CSensor_PAS106* GetSensor() { return m_sensor; }
    CAE_CAL* GetAECal() { return m_ae; }
    tagAEOutput& GetAEOutput() { return m_aeOutput; }
    const UCHAR* GetCommandPacket() const { return m_packet; }
    const UCHAR* GetResponse() const { return m_response; }
    SHORT GetCurrentDivider() const { return m_currentDivider; }
    ULONG GetReportEnable() const { return m_reportEnable; }

private:
    bool SetVideoFormatForVGA(SHORT format);
    // Sets the control flags for a channel transfer (bit 1 always, bit 0 = write) and packs them.
    UCHAR ChannelControl(bool write);
    bool ReadStatus(UCHAR& status);
    // Builds the packet, exchanges it and, for commands with an answer, checks the echo.
    bool Exchange(UCHAR code, const UCHAR* params, int paramCount, bool answer);
    bool MultiByteWrite(UCHAR firstCode, UCHAR address, const UCHAR* data, int count);
    // Waits for bit 1 of controller register 0x127 for at most one hardware frame time.
    bool WaitUpdateDone();
    bool WriteUpdateRequest();
    void ClockResync();
    // Writes the sensor's clock divider with its strobe and re-times exposure and frame time.
    bool ApplyMasterClock();
    void CompareAndFlag(bool withGainMode);

    FBPROC* m_owner;
    CSensor_PAS106* m_sensor;
    UCHAR* m_sensorImage;
    CAsic* m_asic;
    UCHAR* m_asicImage;
    UCHAR m_controlFlags[7];
    CFrameHeaderDecorder* m_header;
    CDac* m_dac;
    UCHAR m_headerSize;
    UCHAR m_scanOffset;
    UCHAR m_scanSkip;
    CAE_CAL* m_ae;
    tagAEOutput m_aeOutput;
    tagAEInput* m_aeInput;
    tagAETestReport m_testReport;
    UCHAR m_firstStep;
    ULONG m_windowDeviationLimit;
    UCHAR m_waitCounter;
    UCHAR m_vgaReadout;
    UCHAR m_subsampledVga;
    ULONG m_frameTime;
    ULONG m_vgaWindow[4];
    ULONG m_cifWindow[4];
    ULONG m_vgaTarget;
    ULONG m_cifTarget;
    ULONG m_weightNumerator;
    ULONG m_weightDenominator;
    ULONG m_reserved[2];
    ULONG m_reportEnable;
    UCHAR m_currentQuality;
    UCHAR m_requestedQuality;
    UCHAR m_compressMode;
    SHORT m_currentDivider;
    UCHAR m_formatMaxDacIdx[6];
    UCHAR m_packet[camera_command::kPacketBytes];
    UCHAR m_response[camera_command::kResponseBytes];
    SHORT m_format;
    // Owned exposure records: current and previous of each side.
    tagAEAsicRecord* m_asicRecords;
    tagAESensorRecord* m_sensorRecords;
};
