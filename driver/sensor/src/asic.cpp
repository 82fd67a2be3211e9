// Image of the camera controller's registers 0x000-0x13F, built from its setting fields.
#include "driver/asic.h"

#include <cstring>

#include "register_packing.h"

using sensor::PackField;

// The constructor builds the image at once, so GetAsicRegBufPtr returns the default register
// values before any setting changes.
CAsic::CAsic()
    : Reg101Bit0(0), Reg101Bit1(0), Reg101Bit2(1), Reg101Bit3(0), Reg101Bit4(0), Reg101Bit5(0), Reg101Bit6(1),
      Reg101Bit7(0), Reg120Low(0), Reg120High(0), Reg121Low(0), Reg122Ten(4), Reg123Ten(3), WidthIn16(22),
      HeightIn16(18), Reg127Bit0(0), UpdateRequest(0), ClockSelect(2), Reg127Bit4(0), Reg127Bit5(1), Reg128Bit0(1),
      Reg128Bit1(0), Reg128Bit2(0), Reg128Bit3(1), SubsampleLevel(0), Reg128Bit6(0), Reg129Bit0(0), Reg129Bit1(0),
      Reg129Bit2(0), Reg129Bit3(0), MasterClockDivider(0), Reg12ASix(0), Reg12BFive(0), WindowLeft(2), WindowTop(3),
      WindowRight(15), WindowBottom(12), CompressOn(1), Reg134Mode(2), Reg134Bit7(1), Reg135(0), ApplySelect0(0),
      ApplySelect1(0), ApplyEnable(0)
{
    SaveSettingsToBitStream();
}

bool CAsic::SaveSettingsToBitStream()
{
    // Every register no field covers, and every bit outside the fields, is 0 in the image.
    std::memset(m_image, 0, sizeof(m_image));
    UCHAR* r = m_image;
    const ULONG bits101[8] = {Reg101Bit0, Reg101Bit1, Reg101Bit2, Reg101Bit3,
                              Reg101Bit4, Reg101Bit5, Reg101Bit6, Reg101Bit7};
    // Reg101BitN goes to bit N of 0x101.
    for (int bit = 0; bit < 8; ++bit) PackField(r, 0x101, bits101[bit], bit, 1);
    PackField(r, 0x120, Reg120Low, 0, 4);
    PackField(r, 0x120, Reg120High, 4, 4);
    PackField(r, 0x121, Reg121Low, 0, 4);
    // Ten-bit values put their low eight bits in their own register and bits 8-9 in 0x124, at bits
    // 0-1 for 0x122 and bits 4-5 for 0x123; 0x2A5 in Reg122Ten gives 0x122 = 0xA5 and 2 in 0x124
    // bits 0-1.
    PackField(r, 0x122, Reg122Ten, 0, 8);
    PackField(r, 0x124, Reg122Ten >> 8, 0, 2);
    PackField(r, 0x123, Reg123Ten, 0, 8);
    PackField(r, 0x124, Reg123Ten >> 8, 4, 2);
    PackField(r, 0x125, WidthIn16, 0, 7);
    PackField(r, 0x126, HeightIn16, 0, 6);
    PackField(r, 0x127, Reg127Bit0, 0, 1);
    // WaitUpdateDone polls this bit on the device.
    PackField(r, 0x127, UpdateRequest, 1, 1);
    PackField(r, 0x127, ClockSelect, 2, 2);
    PackField(r, 0x127, Reg127Bit4, 4, 1);
    PackField(r, 0x127, Reg127Bit5, 5, 1);
    PackField(r, 0x128, Reg128Bit0, 0, 1);
    PackField(r, 0x128, Reg128Bit1, 1, 1);
    PackField(r, 0x128, Reg128Bit2, 2, 1);
    PackField(r, 0x128, Reg128Bit3, 3, 1);
    PackField(r, 0x128, SubsampleLevel, 4, 2);
    PackField(r, 0x128, Reg128Bit6, 6, 1);
    PackField(r, 0x129, Reg129Bit0, 0, 1);
    PackField(r, 0x129, Reg129Bit1, 1, 1);
    PackField(r, 0x129, Reg129Bit2, 2, 1);
    PackField(r, 0x129, Reg129Bit3, 3, 1);
    PackField(r, 0x129, MasterClockDivider, 4, 4);
    PackField(r, 0x12A, Reg12ASix, 0, 6);
    PackField(r, 0x12B, Reg12BFive, 0, 5);
    PackField(r, 0x12C, WindowLeft, 0, 6);
    PackField(r, 0x12D, WindowTop, 0, 5);
    PackField(r, 0x12E, WindowRight, 0, 6);
    PackField(r, 0x12F, WindowBottom, 0, 5);
    PackField(r, 0x134, CompressOn, 0, 1);
    PackField(r, 0x134, Reg134Mode, 4, 2);
    PackField(r, 0x134, Reg134Bit7, 7, 1);
    PackField(r, 0x135, Reg135, 0, 8);
    PackField(r, 0x136, ApplySelect0, 0, 1);
    PackField(r, 0x136, ApplySelect1, 1, 1);
    PackField(r, 0x136, ApplyEnable, 2, 1);
    // The image is rebuilt in full on every call, so a field change shows in the buffer only after
    // this call.
    return true;
}
