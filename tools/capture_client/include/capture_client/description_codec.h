// The stream description as the driver host sends it to a capture client: the offered ranges and,
// of every device property, its stepped range and default (what a client shows and checks).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture_client/device_description.h"

namespace capture {

// Bounds of a received description: far above what the driver offers, small enough to copy.
inline constexpr std::uint32_t kMaxDescribedFormats = 64;
inline constexpr std::uint32_t kMaxDescribedSets = 32;
inline constexpr std::uint32_t kMaxDescribedItems = 256;

std::vector<std::uint8_t> EncodeDescription(const DeviceDescription& description);
// Rebuilds the description with property sets of its own (kept by description.storage). False,
// leaving `description` alone, for bytes that are not a complete description within the bounds.
bool DecodeDescription(std::span<const std::uint8_t> bytes, DeviceDescription& description);

}  // namespace capture
