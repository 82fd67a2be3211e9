// The seven picture controls every PipeWire camera client knows.
#include "controls.h"

#include <spa/param/props.h>

namespace campipewire {

// The order here is the order in which Discover checks and publishes the controls. The array is
// static, so the returned span stays valid for the whole program.
std::span<const ControlName> PublishedControls()
{
    static constexpr ControlName kControls[] = {
        {SPA_PROP_brightness, "brightness", "Brightness"},
        {SPA_PROP_contrast, "contrast", "Contrast"},
        {SPA_PROP_saturation, "saturation", "Saturation"},
        {SPA_PROP_hue, "hue", "Hue"},
        {SPA_PROP_gamma, "gamma", "Gamma"},
        {SPA_PROP_sharpness, "sharpness", "Sharpness"},
        {SPA_PROP_exposure, "exposure", "Exposure"},
    };
    return kControls;
}

}  // namespace campipewire
