// Test support: camera byte streams built from frames, cut into packets, and the frames a reader should get.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "driver/usbdev.h"

namespace driver_test {

using Bytes = std::vector<std::uint8_t>;

struct TestFrame {
    std::array<std::uint8_t, 6> header;
    Bytes data;
};

// A frame whose header starts with its number and whose data never contains the marker.
inline TestFrame MakeFrame(std::uint8_t number, std::size_t bytes)
{
    TestFrame frame{{number, 0x11, 0x22, 0x33, 0x44, 0x55}, Bytes(bytes)};
    for (std::size_t i = 0; i < bytes; ++i) frame.data[i] = static_cast<std::uint8_t>((i * 7 + number) % 251);
    return frame;
}

inline void AppendMarker(Bytes& out)
{
    out.insert(out.end(), std::begin(kStartMarker), std::end(kStartMarker));
}

// marker, header, data for every frame, then the marker and header of one more frame.
inline Bytes StreamOf(const std::vector<TestFrame>& frames, const std::array<std::uint8_t, 6>& lastHeader)
{
    Bytes out;
    for (const TestFrame& frame : frames) {
        AppendMarker(out);
        out.insert(out.end(), frame.header.begin(), frame.header.end());
        out.insert(out.end(), frame.data.begin(), frame.data.end());
    }
    AppendMarker(out);
    out.insert(out.end(), lastHeader.begin(), lastHeader.end());
    return out;
}

// What the reader gets: header, data, the next header.
inline Bytes Assembled(const TestFrame& frame, const std::array<std::uint8_t, 6>& next)
{
    Bytes out(frame.header.begin(), frame.header.end());
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    out.insert(out.end(), next.begin(), next.end());
    return out;
}

// Cuts `stream` at the given offsets.
inline std::vector<Bytes> CutAt(const Bytes& stream, std::vector<std::size_t> cuts)
{
    std::vector<Bytes> packets;
    std::size_t from = 0;
    cuts.push_back(stream.size());
    for (std::size_t cut : cuts) {
        packets.emplace_back(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(cut));
        from = cut;
    }
    return packets;
}

}  // namespace driver_test
