// Image of the PAS106 sensor's registers 0x00-0x18, built from its setting fields.
#include "driver/sensor_pas106.h"

#include <cstring>

#include "register_packing.h"

using sensor::PackField;

namespace {
constexpr int kFixed13 = 0x13;
constexpr UCHAR kFixed13Value = 0x63;
constexpr int kFixed15 = 0x15;
constexpr UCHAR kFixed15Value = 0x70;
}  // namespace

// The image is built at once, so the buffer handed out by GetSensorRegBufPtr holds valid bytes
// before the first write.
CSensor_PAS106::CSensor_PAS106()
    : Reg00Twelve(0x17), Reg01Low(0), MCK_Size(5), Reg03(0x5D), LinePerFrm(485), Reg06Low(0), Reg07Low(9), Reg08Low(1),
      Reg09Low(0), Reg0BBit0(1), Reg0C(0), NeQuarter(12), Ny(1), GlobalGain(0), UpdateStrobe(0), Reg12Low(0)
{
    SaveSettingsToBitStream();
}

bool CSensor_PAS106::SaveSettingsToBitStream()
{
    // The image is rebuilt from zero on each call because PackField only ORs bits in. Register
    // 0x0A is left at zero.
    std::memset(m_image, 0, sizeof(m_image));
    UCHAR* r = m_image;
    r[kFixed13] = kFixed13Value;
    r[kFixed15] = kFixed15Value;
    // The 12-bit Reg00Twelve is split: its high 8 bits go to 0x00 and its low 4 bits to the top of
    // 0x01. For example, 0x17 gives 0x01 and 0x70.
    PackField(r, 0x00, Reg00Twelve >> 4, 0, 8);
    PackField(r, 0x01, Reg00Twelve, 4, 4);
    PackField(r, 0x01, Reg01Low, 0, 4);
    PackField(r, 0x02, MCK_Size, 0, 6);
    PackField(r, 0x03, Reg03, 0, 8);
    // Example: LinePerFrm 485 puts 485 >> 6 = 7 in 0x04 and 485 & 63 = 37 in 0x05.
    PackField(r, 0x04, LinePerFrm >> 6, 0, 8);
    PackField(r, 0x05, LinePerFrm, 0, 6);
    PackField(r, 0x06, Reg06Low, 0, 4);
    PackField(r, 0x07, Reg07Low, 0, 4);
    PackField(r, 0x08, Reg08Low, 0, 4);
    PackField(r, 0x09, Reg09Low, 0, 4);
    PackField(r, 0x0B, Reg0BBit0, 0, 1);
    PackField(r, 0x0C, Reg0C, 0, 8);
    PackField(r, 0x0D, NeQuarter, 0, 8);
    // Bit 0 of Ny goes to 0x0E and the remaining bits to 0x0F.
    PackField(r, 0x0E, Ny, 0, 1);
    PackField(r, 0x0F, Ny >> 1, 0, 8);
    PackField(r, 0x10, GlobalGain, 0, 5);
    PackField(r, 0x11, UpdateStrobe, 0, 1);
    PackField(r, 0x12, Reg12Low, 0, 3);
    return true;
}
