// Which of the registry keys and values the camera library uses (the still-image device's contract)
// a driver host carries out for its clients on its own store: nothing else of that store is theirs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/still_device_contract.h"

namespace devproto {

enum class RegistryAccess { CreateKey, KeyExists, Read, Write };

// True when a host serves this access of a client: `storedKey` is the stored path
// ("MACHINE\" + the contract's client key or colour key, any case); for reads a handshake value or a still-picture
// colour value of the colour key; for writes exactly the two handshake writes (32-bit values).
bool CameraRegistryAllows(RegistryAccess access, std::string_view storedKey, std::string_view name, std::uint32_t type,
                          std::span<const std::uint8_t> data);

}  // namespace devproto
