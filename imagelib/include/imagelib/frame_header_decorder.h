// Parser of the frame header: exposure sums and status flags the camera appends to each frame.
#pragma once

#include <cstdint>

class CFrameHeaderDecorder {
public:
    CFrameHeaderDecorder() = default;

    // Parses the 8-byte record at `header` (bytes 1-5 are read); every bit pattern is accepted.
    void FrameHeaderDecorder(unsigned char* header);

    unsigned char FF_FULL() const { return m_ffFull; }
    unsigned char AG_FLAG() const { return m_agFlag; }
    unsigned char AE_FLAG() const { return m_aeFlag; }
    unsigned long AEW_Y() const { return m_aewY; }
    unsigned long AE_Y() const { return m_aeY; }

private:
    std::uint8_t m_ffFull = 0;
    std::uint8_t m_agFlag = 0;
    std::uint8_t m_aeFlag = 0;
    std::uint32_t m_aewY = 0;
    std::uint32_t m_aeY = 0;
};
