// Power-on values and field decoding of the PAS106 register file.
#include "camera/sensor_registers.h"

namespace camera {

// Loads the power-on register values in address order.
void SensorRegisters::reset()
{
    bytes_ = {0x01, 0x70, 0x05, 0x5D, 0x07, 0x25, 0x00, 0x09, 0x01, 0x00, 0x00, 0x01, 0x00,
              0x0C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x63, 0x00, 0x70, 0x00, 0x00, 0x00};
}

// Returns true only when bit 0 of the strobe register is set. The caller uses this to latch new
// settings, while other writes just store their value.
bool SensorRegisters::write(std::uint8_t address, std::uint8_t value)
{
    if (!valid(address)) return false;
    bytes_[address] = value;
    return address == reg::kStrobe && (value & 0x01) != 0;
}

SensorSettings SensorRegisters::settings() const
{
    SensorSettings s;
    s.mckSize = bytes_[reg::kMckSize] & 0x3F;
    // The line count joins the high register's value shifted left by 6 with the low register's
    // bottom 6 bits. For example, high 2 and low 5 give 133.
    s.linePerFrm = (bytes_[reg::kLinesHigh] << 6) | (bytes_[reg::kLinesLow] & 0x3F);
    s.ny = (bytes_[reg::kNyHigh] << 1) | (bytes_[reg::kNyLow] & 0x01);
    // The register holds `ne` in units of four.
    s.ne = bytes_[reg::kNeQuarter] * 4;
    s.globalGain = bytes_[reg::kGain] & 0x1F;
    return s;
}

}  // namespace camera
