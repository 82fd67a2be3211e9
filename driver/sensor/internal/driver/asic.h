// Image of the camera controller's registers 0x000-0x13F, built from its setting fields.
#pragma once

#include "kernel/pool.h"
#include "kernel/types.h"

constexpr int kAsicRegisterCount = 0x140;

class CAsic {
public:
    KERNEL_POOL_OBJECT

    CAsic();

    // Rebuilds the whole image from the fields; always 1.
    bool SaveSettingsToBitStream();
    UCHAR* GetAsicRegBufPtr() { return m_image; }

    // Register 0x101, bits 0-7 (Reg101Bit0 is bit 0).
    ULONG Reg101Bit0, Reg101Bit1, Reg101Bit2, Reg101Bit3, Reg101Bit4, Reg101Bit5, Reg101Bit6, Reg101Bit7;
    ULONG Reg120Low;      // 0x120 bits 0-3
    ULONG Reg120High;     // 0x120 bits 4-7
    ULONG Reg121Low;      // 0x121 bits 0-3
    ULONG Reg122Ten;      // 0x122, bits 8-9 in 0x124 bits 0-1
    ULONG Reg123Ten;      // 0x123, bits 8-9 in 0x124 bits 4-5
    ULONG WidthIn16;      // 0x125 bits 0-6
    ULONG HeightIn16;     // 0x126 bits 0-5
    ULONG Reg127Bit0;     // 0x127 bit 0
    ULONG UpdateRequest;  // 0x127 bit 1
    ULONG ClockSelect;    // 0x127 bits 2-3
    ULONG Reg127Bit4;     // 0x127 bit 4
    ULONG Reg127Bit5;     // 0x127 bit 5
    ULONG Reg128Bit0, Reg128Bit1, Reg128Bit2, Reg128Bit3;
    ULONG SubsampleLevel;  // 0x128 bits 4-5
    ULONG Reg128Bit6;
    ULONG Reg129Bit0, Reg129Bit1, Reg129Bit2, Reg129Bit3;
    ULONG MasterClockDivider;  // 0x129 bits 4-7
    ULONG Reg12ASix;           // 0x12A bits 0-5
    ULONG Reg12BFive;          // 0x12B bits 0-4
    ULONG WindowLeft;          // 0x12C bits 0-5
    ULONG WindowTop;           // 0x12D bits 0-4
    ULONG WindowRight;         // 0x12E bits 0-5
    ULONG WindowBottom;        // 0x12F bits 0-4
    ULONG CompressOn;          // 0x134 bit 0
    ULONG Reg134Mode;          // 0x134 bits 4-5, refreshed from the device
    ULONG Reg134Bit7;          // 0x134 bit 7, refreshed from the device
    ULONG Reg135;              // 0x135
    ULONG ApplySelect0;        // 0x136 bit 0
    ULONG ApplySelect1;        // 0x136 bit 1
    ULONG ApplyEnable;         // 0x136 bit 2

private:
    UCHAR m_image[kAsicRegisterCount];
};
