// The PAS106 sensor's register file (0x00-0x18) and the exposure values it encodes.
#pragma once

#include <array>
#include <cstdint>

namespace camera {

namespace reg {
inline constexpr std::uint8_t kSensorCount = 0x19;
inline constexpr std::uint8_t kMckSize = 0x02;    // bits 0-5
inline constexpr std::uint8_t kLinesHigh = 0x04;  // LinePerFrm bits 6-13
inline constexpr std::uint8_t kLinesLow = 0x05;   // LinePerFrm bits 0-5
inline constexpr std::uint8_t kNeQuarter = 0x0D;  // Ne / 4
inline constexpr std::uint8_t kNyLow = 0x0E;      // Ny bit 0
inline constexpr std::uint8_t kNyHigh = 0x0F;     // Ny bits 1-8
inline constexpr std::uint8_t kGain = 0x10;       // bits 0-4
inline constexpr std::uint8_t kStrobe = 0x11;     // bit 0: take the changed registers
}  // namespace reg

// The exposure-relevant values of one register snapshot.
struct SensorSettings {
    int mckSize = 5;
    int linePerFrm = 485;
    int ny = 1;
    int ne = 48;
    int globalGain = 0;

    bool sameExposure(const SensorSettings& other) const
    {
        return mckSize == other.mckSize && linePerFrm == other.linePerFrm && ny == other.ny && ne == other.ne;
    }
};

class SensorRegisters {
public:
    SensorRegisters() { reset(); }
    void reset();

    bool valid(std::uint8_t address) const { return address < reg::kSensorCount; }
    std::uint8_t read(std::uint8_t address) const { return valid(address) ? bytes_[address] : 0; }
    // Stores the byte; returns true when it was a strobe (register 0x11 with bit 0 set).
    bool write(std::uint8_t address, std::uint8_t value);

    SensorSettings settings() const;

private:
    std::array<std::uint8_t, reg::kSensorCount> bytes_{};
};

}  // namespace camera
