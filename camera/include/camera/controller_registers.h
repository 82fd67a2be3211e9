// The camera controller's register file (0x000-0x13F) with the power-on values and the fields the camera acts on.
#pragma once

#include <array>
#include <cstdint>

namespace camera {

namespace reg {
inline constexpr std::uint16_t kControllerCount = 0x140;
inline constexpr std::uint16_t kUpdate = 0x127;  // bit 1: update request / done
inline constexpr std::uint8_t kUpdateBit = 0x02;
inline constexpr std::uint16_t kSubsample = 0x128;     // bits 4-5: subsample level
inline constexpr std::uint16_t kClockDivider = 0x129;  // bits 4-7: master clock divider
inline constexpr std::uint16_t kWindowLeft = 0x12C;    // statistics window, 16-cell units
inline constexpr std::uint16_t kWindowTop = 0x12D;
inline constexpr std::uint16_t kWindowRight = 0x12E;
inline constexpr std::uint16_t kWindowBottom = 0x12F;
inline constexpr std::uint16_t kCompress = 0x134;  // bit 0: compression on
// The multi-byte write commands carry only the low address byte; they reach this page.
inline constexpr std::uint16_t kShortAddressPage = 0x100;
}  // namespace reg

// The statistics window in cells of 2 x 2 sensor samples, right and bottom exclusive.
struct StatisticsWindow {
    int left, top, right, bottom;
};

class ControllerRegisters {
public:
    ControllerRegisters() { reset(); }
    void reset();

    bool valid(std::uint16_t address) const { return address < reg::kControllerCount; }
    std::uint8_t read(std::uint16_t address) const { return valid(address) ? bytes_[address] : 0; }
    // Stores the byte; returns false for an address outside the file.
    bool write(std::uint16_t address, std::uint8_t value);

    int subsampleLevel() const { return (bytes_[reg::kSubsample] >> 4) & 0x03; }
    void setSubsampleLevel(int level);
    bool compressionOn() const { return (bytes_[reg::kCompress] & 0x01) != 0; }
    // Sensor master clock in Hz from the clock select (0x127 bits 2-3) and divider (0x129 bits 4-7).
    std::uint32_t sensorClock() const;
    StatisticsWindow window() const;

private:
    std::array<std::uint8_t, reg::kControllerCount> bytes_{};
};

}  // namespace camera
