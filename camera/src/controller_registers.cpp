// Power-on values and field decoding of the controller register file.
#include "camera/controller_registers.h"

#include <algorithm>

namespace camera {

// Registers not set below power on as zero.
void ControllerRegisters::reset()
{
    bytes_.fill(0);
    bytes_[0x101] = 0x44;
    bytes_[0x122] = 0x04;
    bytes_[0x123] = 0x03;
    bytes_[0x125] = 0x16;
    bytes_[0x126] = 0x12;
    bytes_[reg::kUpdate] = 0x28;
    bytes_[reg::kSubsample] = 0x09;
    bytes_[reg::kWindowLeft] = 0x02;
    bytes_[reg::kWindowTop] = 0x03;
    bytes_[reg::kWindowRight] = 0x0F;
    bytes_[reg::kWindowBottom] = 0x0C;
    bytes_[reg::kCompress] = 0xA1;
}

bool ControllerRegisters::write(std::uint16_t address, std::uint8_t value)
{
    if (!valid(address)) return false;
    bytes_[address] = value;
    return true;
}

void ControllerRegisters::setSubsampleLevel(int level)
{
    // Only bits 4-5 change; level 2 on the power-on value 0x09 gives 0x29.
    bytes_[reg::kSubsample] = static_cast<std::uint8_t>((bytes_[reg::kSubsample] & ~0x30) | ((level & 0x03) << 4));
}

std::uint32_t ControllerRegisters::sensorClock() const
{
    // Bits 2-3 of the update register pick the clock; the power-on 0x28 gives 2, so 24 MHz. Value
    // 0 divides 24 MHz by the divider register's upper nibble, with 0 taken as 1.
    switch ((bytes_[reg::kUpdate] >> 2) & 0x03) {
    case 1: return 12'000'000;
    case 2: return 24'000'000;
    case 3: return 48'000'000;
    default: return 24'000'000 / std::max(1, bytes_[reg::kClockDivider] >> 4);
    }
}

StatisticsWindow ControllerRegisters::window() const
{
    // Units of 16 cells; the right and bottom registers name the last unit inside.
    constexpr int kUnit = 16;
    // The power-on registers 2, 3, 15 and 12 give left 32, top 48, right 256 and bottom 208 cells,
    // the right and bottom edges exclusive.
    return {(bytes_[reg::kWindowLeft] & 0x3F) * kUnit, (bytes_[reg::kWindowTop] & 0x1F) * kUnit,
            ((bytes_[reg::kWindowRight] & 0x3F) + 1) * kUnit, ((bytes_[reg::kWindowBottom] & 0x1F) + 1) * kUnit};
}

}  // namespace camera
