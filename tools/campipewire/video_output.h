// The pictures the bridge publishes: the driver's BGR and two conversions of it, each with its
// size in bytes, its row stride and its conversion from the driver's bottom-up BGR frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace campipewire {

enum class PixelFormat { I420, YUY2, BGR };

// In the order they are offered: what browsers and most apps prefer first.
inline constexpr PixelFormat kPixelFormats[] = {PixelFormat::I420, PixelFormat::YUY2, PixelFormat::BGR};

std::uint32_t SpaVideoFormat(PixelFormat format);
std::optional<PixelFormat> FromSpaVideoFormat(std::uint32_t spaFormat);
const char* FormatName(PixelFormat format);

std::size_t FrameBytes(PixelFormat format, int width, int height);
// Bytes per row of the first plane.
int Stride(PixelFormat format, int width);
// The driver's frame (24-bit BGR, bottom row first) as `format`, top row first, into `out`.
void ConvertFrame(PixelFormat format, std::span<const std::uint8_t> bgr, int width, int height,
                  std::span<std::uint8_t> out);

}  // namespace campipewire
