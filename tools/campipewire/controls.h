// The picture controls the bridge publishes: which driver setting each PipeWire property is.
#pragma once

#include <cstdint>
#include <span>

namespace campipewire {

struct ControlName {
    std::uint32_t spaId;  // SPA_PROP_*
    const char* setting;  // the driver setting's name, as camcap --set names it
    const char* description;
};

std::span<const ControlName> PublishedControls();

}  // namespace campipewire
