// Image of the PAS106 sensor's registers 0x00-0x18, built from its setting fields.
#pragma once

#include "kernel/pool.h"
#include "kernel/types.h"

constexpr int kSensorRegisterCount = 0x19;

class CSensor_PAS106 {
public:
    KERNEL_POOL_OBJECT

    CSensor_PAS106();

    // Rebuilds the whole image from the fields; always 1.
    bool SaveSettingsToBitStream();
    UCHAR* GetSensorRegBufPtr() { return m_image; }

    ULONG Reg00Twelve;  // bits 4-11 in 0x00, bits 0-3 in 0x01 bits 4-7
    ULONG Reg01Low;     // 0x01 bits 0-3
    ULONG MCK_Size;     // 0x02 bits 0-5
    ULONG Reg03;        // 0x03
    ULONG LinePerFrm;   // bits 6-13 in 0x04, bits 0-5 in 0x05
    ULONG Reg06Low, Reg07Low, Reg08Low, Reg09Low;
    ULONG Reg0BBit0;     // 0x0B bit 0
    ULONG Reg0C;         // 0x0C: cleared whenever the black-level value changes
    ULONG NeQuarter;     // 0x0D: Ne / 4
    ULONG Ny;            // bit 0 in 0x0E bit 0, bits 1-8 in 0x0F
    ULONG GlobalGain;    // 0x10 bits 0-4
    ULONG UpdateStrobe;  // 0x11 bit 0
    ULONG Reg12Low;      // 0x12 bits 0-2

private:
    UCHAR m_image[kSensorRegisterCount];
};
