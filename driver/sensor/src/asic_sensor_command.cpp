// The still-camera command channel of the controller: status, command and response registers, and the commands.
#include <cstring>

#include "driver/asic_sensor_control.h"
#include "driver/camera_commands.h"
#include "driver/kernel_time.h"
#include "driver/fbproc.h"
#include "kernel/time.h"

namespace {

using namespace camera_command;

// At one poll per millisecond this is about 0.5 s for the busy bit before a command with an
// answer.
constexpr int kBusyPollsWithAnswer = 500;
// Before a command without an answer: the same order of wait as for a response, so a stuck
// controller cannot hold the worker or the exposure thread for ever.
constexpr int kBusyPollsWithoutAnswer = 1000;
// Bounds the wait for the response-ready bit after the packet is written.
constexpr int kReadyPolls = 1000;
// A camera that answers nothing but button events would otherwise keep the caller for ever.
constexpr int kMaxSnapshotResends = 100;
constexpr LONGLONG kPoll = -10000;  // 1 ms

void WaitOnePoll()
{
    DelayExecution(kPoll);
}

}  // namespace

// Clears all seven flags first, so flags left by another transfer do not enter the packed code.
UCHAR CAsicSensorControl::ChannelControl(bool write)
{
    std::memset(m_controlFlags, 0, sizeof(m_controlFlags));
    m_controlFlags[0] = write ? 1 : 0;
    m_controlFlags[1] = 1;
    return UpDateCtlCode();
}

bool CAsicSensorControl::ReadStatus(UCHAR& status)
{
    // Reads one byte from the status selector; false only when the transfer itself fails.
    return m_owner->ASIC_Communication(ChannelControl(false), 1, kStatusSelector, &status) != 0;
}

// Without an answer, the method waits for busy to clear and returns the packet write's own result.
// With an answer, each round waits for busy, writes, waits for response ready, reads the response
// and copies it out. A round can take up to 500 busy polls and 1000 ready polls.
bool CAsicSensorControl::SendCommandtoDSP(bool expectAnswer, UCHAR* packet, UCHAR* response)
{
    UCHAR status = 0;
    if (!expectAnswer) {
        if (!ReadStatus(status)) return false;
        // Returns false once kBusyPollsWithoutAnswer polls have passed with busy still set.
        for (int waits = 0; status & kBusy; ++waits) {
            if (waits == kBusyPollsWithoutAnswer) return false;
            WaitOnePoll();
            if (!ReadStatus(status)) return false;
        }
        return m_owner->ASIC_Communication(ChannelControl(true), kPacketBytes, kCommandSelector, packet) != 0;
    }

    // resend runs from 0 to kMaxSnapshotResends, so up to 101 rounds are tried while the camera
    // keeps answering with the snapshot byte.
    for (int resend = 0; resend <= kMaxSnapshotResends; ++resend) {
        if (!ReadStatus(status)) return false;
        for (int waits = 0; status & kBusy; ++waits) {
            if (waits == kBusyPollsWithAnswer) return false;
            WaitOnePoll();
            if (!ReadStatus(status)) return false;
        }
        // A lost packet shows as a missing answer.
        m_owner->ASIC_Communication(ChannelControl(true), kPacketBytes, kCommandSelector, packet);
        if (!ReadStatus(status)) return false;
        // A round that never sees ready fails the whole command instead of resending.
        for (int waits = 0; !(status & kResponseReady); ++waits) {
            if (waits == kReadyPolls) return false;
            WaitOnePoll();
            if (!ReadStatus(status)) return false;
        }
        // `response` is written on every round, so after the last snapshot answer it holds that
        // answer.
        UCHAR answer[kResponseBytes] = {};
        if (!m_owner->ASIC_Communication(ChannelControl(false), kResponseBytes, kResponseSelector, answer))
            return false;
        std::memcpy(response, answer, kResponseBytes);
        // Any other first byte ends the exchange; Exchange checks whether it is the command's
        // echo.
        if (answer[0] != kSnapshotAnswer) return true;
        // The button was pressed: note it and send the whole command again.
        m_owner->CameraSnapshotEvent();
    }
    // Reached only after 101 snapshot answers in a row.
    return false;
}

// The packet is zeroed first, so unused parameter bytes go out as 0, and params must fit after
// byte 0. Commands without an answer succeed when the send does; the others also need response
// byte 0 to equal Echo(code).
bool CAsicSensorControl::Exchange(UCHAR code, const UCHAR* params, int paramCount, bool answer)
{
    std::memset(m_packet, 0, sizeof(m_packet));
    m_packet[0] = code;
    if (paramCount > 0) std::memcpy(m_packet + 1, params, static_cast<size_t>(paramCount));
    if (!SendCommandtoDSP(answer, m_packet, m_response)) return false;
    return !answer || m_response[0] == Echo(code);
}

bool CAsicSensorControl::Command_ErasePictures(UCHAR value)
{
    return Exchange(kErasePictures, &value, 1, true);
}

bool CAsicSensorControl::Command_GetInfo(UCHAR block, ULONG& value)
{
    if (!Exchange(kGetInfo, &block, 1, true)) return false;
    // Little-endian from response bytes 1 and 2: 0x34 and 0x12 give 0x1234.
    value = m_response[1] + 256u * m_response[2];
    return true;
}

bool CAsicSensorControl::Command_DualModeSetting(UCHAR value)
{
    return Exchange(kDualModeSetting, &value, 1, true);
}

bool CAsicSensorControl::Command_CaptureOnePicture(UCHAR& b)
{
    if (!Exchange(kCaptureOnePicture, nullptr, 0, true)) return false;
    b = m_response[1];
    return true;
}

bool CAsicSensorControl::Command_IIC_SensorRegByteRead(UCHAR address, UCHAR& value)
{
    if (!Exchange(kSensorRegRead, &address, 1, true)) return false;
    value = m_response[1];
    return true;
}

bool CAsicSensorControl::Command_IIC_SensorRegByteWrite(UCHAR address, UCHAR value)
{
    const UCHAR params[2] = {address, value};
    return Exchange(kSensorRegWrite, params, 2, true);
}

bool CAsicSensorControl::Command_ASIC_RAMRegByteRead(USHORT address, UCHAR& value)
{
    // The address goes low byte first, then high.
    const UCHAR params[2] = {static_cast<UCHAR>(address & 0xFF), static_cast<UCHAR>(address >> 8)};
    if (!Exchange(kAsicRegRead, params, 2, true)) return false;
    value = m_response[1];
    return true;
}

bool CAsicSensorControl::Command_ASIC_RAMRegByteWrite(USHORT address, UCHAR value)
{
    const UCHAR params[3] = {static_cast<UCHAR>(address & 0xFF), static_cast<UCHAR>(address >> 8), value};
    return Exchange(kAsicRegWrite, params, 3, true);
}

bool CAsicSensorControl::Command_QuitAP()
{
    // No answer is awaited, so success means only that the packet was written.
    return Exchange(kQuitAP, nullptr, 0, false);
}

bool CAsicSensorControl::Command_SetResolution(UCHAR code, UCHAR& b, USHORT& w)
{
    if (!Exchange(kSetResolution, &code, 1, true)) return false;
    b = m_response[1];
    // b is response byte 1, and w is little-endian from bytes 2 and 3.
    w = static_cast<USHORT>(m_response[2] + 256 * m_response[3]);
    return true;
}

bool CAsicSensorControl::Command_GetPictureNum(ULONG& count)
{
    if (!Exchange(kGetPictureNum, nullptr, 0, true)) return false;
    count = m_response[1] + 256u * m_response[2];
    return true;
}

bool CAsicSensorControl::Command_GetPictureTypeInIdx(USHORT number, UCHAR& type)
{
    const UCHAR params[2] = {static_cast<UCHAR>(number & 0xFF), static_cast<UCHAR>(number >> 8)};
    if (!Exchange(kGetPictureType, params, 2, true)) return false;
    type = m_response[1];
    return true;
}

bool CAsicSensorControl::Command_GetOnePicture(USHORT number, ULONG& size)
{
    const UCHAR params[2] = {static_cast<UCHAR>(number & 0xFF), static_cast<UCHAR>(number >> 8)};
    if (!Exchange(kGetOnePicture, params, 2, true)) return false;
    // Three-byte little-endian size: bytes 0x00, 0x10 and 0x02 give 135168.
    size = m_response[1] + 256u * m_response[2] + 65536u * m_response[3];
    return true;
}

// Always sends five parameter bytes, the address and four data bytes, with unused ones 0. The code
// is firstCode + count - 1, so the 1-byte write uses firstCode and the 4-byte write firstCode + 3.
// count must be 1-4 and data must hold count bytes; no answer is awaited.
bool CAsicSensorControl::MultiByteWrite(UCHAR firstCode, UCHAR address, const UCHAR* data, int count)
{
    UCHAR params[5] = {address, 0, 0, 0, 0};
    std::memcpy(params + 1, data, static_cast<size_t>(count));
    return Exchange(static_cast<UCHAR>(firstCode + count - 1), params, 5, false);
}

bool CAsicSensorControl::Command_Sensor1ByteWrite(UCHAR address, const UCHAR* data)
{
    // The sensor writes read count bytes from data without a size check.
    return MultiByteWrite(kSensor1ByteWrite, address, data, 1);
}
bool CAsicSensorControl::Command_Sensor2ByteWrite(UCHAR address, const UCHAR* data)
{
    return MultiByteWrite(kSensor1ByteWrite, address, data, 2);
}
bool CAsicSensorControl::Command_Sensor3ByteWrite(UCHAR address, const UCHAR* data)
{
    return MultiByteWrite(kSensor1ByteWrite, address, data, 3);
}
bool CAsicSensorControl::Command_Sensor4ByteWrite(UCHAR address, const UCHAR* data)
{
    return MultiByteWrite(kSensor1ByteWrite, address, data, 4);
}
bool CAsicSensorControl::Command_Asic1ByteWrite(USHORT address, AsicWriteData data)
{
    // Holds refuses a null pointer or a list shorter than the write. Only the address's low byte
    // is sent, so 0x127 goes out as 0x27.
    return data.Holds(1) && MultiByteWrite(kAsic1ByteWrite, static_cast<UCHAR>(address & 0xFF), data.Bytes(), 1);
}
bool CAsicSensorControl::Command_Asic2ByteWrite(USHORT address, AsicWriteData data)
{
    return data.Holds(2) && MultiByteWrite(kAsic1ByteWrite, static_cast<UCHAR>(address & 0xFF), data.Bytes(), 2);
}
bool CAsicSensorControl::Command_Asic3ByteWrite(USHORT address, AsicWriteData data)
{
    return data.Holds(3) && MultiByteWrite(kAsic1ByteWrite, static_cast<UCHAR>(address & 0xFF), data.Bytes(), 3);
}
bool CAsicSensorControl::Command_Asic4ByteWrite(USHORT address, AsicWriteData data)
{
    return data.Holds(4) && MultiByteWrite(kAsic1ByteWrite, static_cast<UCHAR>(address & 0xFF), data.Bytes(), 4);
}
